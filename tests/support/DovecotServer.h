#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qv::test {

// A private Dovecot (POP3 and IMAP) for the mail client tests, running under
// a temporary folder on free loopback ports: POP3 and IMAP in clear text with
// STLS / STARTTLS, POP3S and IMAPS with TLS from the first byte, all with the
// test certificate (TestCertificate). Users live in a passwd-file with plain
// passwords; mail is maildir under the temporary folder. Each test process
// starts its own instance, so tests running in parallel do not meet.
//
// The server is stopped by stop() or the destructor; should the test process
// die instead, the kernel kills Dovecot's master (parent-death signal) and
// its children follow it.
//
// Not thread-safe: use it from the thread that created it. The parent-death
// signal is tied to the thread that calls start(): call it from a thread that
// lives as long as the server (the test's main thread).
//
// Run as root, the mail processes use the packaged "dovecot" user (Dovecot
// refuses uid 0) and the maildirs are given to it; otherwise everything runs
// as the current user.
class DovecotServer
{
public:
    DovecotServer();
    ~DovecotServer();

    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    // Writes the configuration, starts Dovecot and waits until all four
    // ports answer. On failure returns false with the reason (including the
    // end of Dovecot's log) in *error.
    bool start(QString *error = nullptr);
    // Stops the whole process group; safe to call twice.
    void stop();
    bool isRunning() const;
    // Process id of Dovecot's master, which leads its own process group; 0
    // when not running.
    qint64 processId() const { return m_pid; }

    quint16 pop3Port() const { return m_pop3Port; }
    quint16 imapPort() const { return m_imapPort; }
    quint16 pop3sPort() const { return m_pop3sPort; }
    quint16 imapsPort() const { return m_imapsPort; }
    // The PEM file that verifies the server's certificate.
    QString caCertificatePath() const;
    QString logPath() const;
    QString logText() const;

    // Adds a mailbox user with an empty maildir; user and password must not
    // contain ':' or line ends (false then). May be called before or after
    // start().
    bool addUser(const QByteArray &user, const QByteArray &password);
    // Stores a message in the user's maildir new/ (written in tmp/ and
    // renamed, as a delivery agent does); Dovecot sees it at the next
    // session or NOOP. The bytes are stored as given; Dovecot serves bare LF
    // line ends as CR LF. Returns false when the user does not exist.
    bool deliver(const QByteArray &user, const QByteArray &rawMessage);
    // The raw messages now in the user's maildir (new/ and cur/), in
    // delivery order.
    QList<QByteArray> messages(const QByteArray &user) const;

    QString folder() const { return m_dir.path(); }

private:
    QString mailDir(const QByteArray &user) const;
    QString writeConfig() const;
    bool waitUntilReady(QString *error);
    bool giveToMailUser(const QString &path) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    quint16 m_pop3Port = 0;
    quint16 m_imapPort = 0;
    quint16 m_pop3sPort = 0;
    quint16 m_imapsPort = 0;
    uint m_mailUid = 0;
    uint m_mailGid = 0;
    QByteArray m_internalUser;
    QByteArray m_loginUser;
    QList<QByteArray> m_users;
    int m_deliveries = 0;
};

} // namespace qv::test
