#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class QSslSocket;
class QThread;

namespace qv::test {

// A small SMTP server for the sender's tests, in its own thread on
// 127.0.0.1 (port 0, read back with port()). It keeps every accepted mail:
// the envelope and the DATA bytes exactly as they came over the wire. It
// serves one connection at a time, any number in sequence, and stops by
// itself at the deadline (30 s unless set otherwise).
//
// It understands HELO, EHLO, STARTTLS, AUTH PLAIN and LOGIN (with or without
// an initial response), MAIL, RCPT, DATA, RSET, NOOP and QUIT.
class SmtpSink
{
public:
    struct Options {
        bool implicitTls = false;     // TLS from the first byte (SMTPS)
        bool offerStartTls = false;   // EHLO lists STARTTLS
        QByteArray user;              // set: AUTH is offered and required
        QByteArray password;
        QByteArray mechanisms = "PLAIN LOGIN"; // what EHLO lists after AUTH
        int replyDelayMs = 0;         // before every reply (a slow server)
        QList<QByteArray> refusedRecipients; // answered "550 ..."
        // Replaces the reply to a command (by its verb in upper case, e.g.
        // "MAIL", "DATA", or "." for the end of the message; "GREETING"
        // for the greeting).
        QMap<QByteArray, QByteArray> replies;
        int deadlineMs = 30000;
    };

    struct Mail {
        QByteArray from;              // MAIL FROM:<...>, inside the brackets
        QList<QByteArray> recipients; // accepted RCPT TO addresses
        QByteArray wireData;          // between 354 and the final "." line, as sent
        QByteArray authenticatedUser; // empty without AUTH
        bool overTls = false;
    };

    SmtpSink();
    explicit SmtpSink(Options options);
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    bool start(); // false when it cannot listen or the TLS certificate is missing
    quint16 port() const { return m_port; }

    QList<Mail> mails() const;
    // Every command line received, over all connections (AUTH payloads
    // included, as sent).
    QList<QByteArray> commands() const;
    // Protocol errors noticed (unknown command, bad sequence, TLS failure).
    QString problems() const;

private:
    void serve(QSslSocket &socket);
    void note(const QString &problem);

    Options m_options;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_mutex;
    QList<Mail> m_mails;
    QList<QByteArray> m_commands;
    QString m_problems;
};

} // namespace qv::test
