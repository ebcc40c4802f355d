#pragma once

#include "mail/MailConnection.h"
#include "mail/TIMAP2005.h"
#include "mail/TransportSecurity.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QSslSocket;

namespace qv::proxy {

// The proxy session's connection to the real IMAP server: connect (TLS from
// the first byte, STARTTLS, or clear text), read the greeting and log in with
// the client's user name and password, exactly as the check tasks' IMAP
// client does (the same reply scanner, the same quoting of the LOGIN
// arguments, the same certificate checks). Unlike that client it then hands
// its socket over, so that the session can relay bytes in both directions
// without reading whole replies into memory.
//
// Belongs to the thread that calls connectToServer(); the waits block that
// thread in slices of kWaitSliceMs (the connect runs a local event loop) and
// end early when *stop turns true.
class ImapUpstream
{
public:
    static constexpr int kWaitSliceMs = 100;
    // The silence after which a greeting, a STARTTLS or a LOGIN answer is
    // given up, as for the check tasks' clients.
    static constexpr int kDefaultTimeOutMs = 60000;

    explicit ImapUpstream(const std::atomic<bool> *stop = nullptr);
    ~ImapUpstream();
    ImapUpstream(const ImapUpstream &) = delete;
    ImapUpstream &operator=(const ImapUpstream &) = delete;

    void setTimeOutMs(int ms) { m_timeOutMs = qMax(1, ms); }
    void setTls(const mail::TlsOptions &options) { m_tls = options; }

    // Connects and reads an OK (or PREAUTH) greeting; STARTTLS first when
    // `security` says so. A PREAUTH greeting there is refused: the
    // connection could never be protected.
    bool connectToServer(const QString &host, quint16 port, mail::TransportSecurity security);
    // LOGIN (RFC 3501, 6.2.3). On a refusal, refusalText() holds the
    // server's tagged answer after its tag (e.g. "NO [AUTHENTICATIONFAILED]
    // Authentication failed.").
    bool logIn(const QByteArray &user, const QByteArray &password);

    // Why the last step failed; never holds a password.
    const QString &lastError() const { return m_lastError; }
    const QByteArray &refusalText() const { return m_refusal; }
    bool preAuthenticated() const { return m_preAuth; }

    // What the server sent after its answer to the login, if anything: it
    // belongs to the client. Call once, before relaying.
    QByteArray takeLeftover();

    // The connected socket, for the relay; stays owned by this object.
    QSslSocket *socket() const { return m_socket.get(); }
    void close();

private:
    // Writes `command`, then waits until the scanner says the reply is
    // complete; the reply's bytes are in m_reply.
    bool exchange(const QByteArray &command, mail::ImapReplyScanner::Mode mode, const QByteArray &tag);
    bool waitForReply();
    bool waitForConnected();
    bool waitForEncrypted();
    bool stopped() const { return m_stop && m_stop->load(); }
    QByteArray completionLine() const;
    void setError(const QString &reason);

    const std::atomic<bool> *m_stop;
    std::unique_ptr<QSslSocket> m_socket;
    mail::TlsOptions m_tls;
    mail::TlsVerdict m_verdict;
    mail::ImapReplyScanner m_scanner;
    QByteArray m_reply;
    QString m_host;
    quint16 m_port = 0;
    int m_timeOutMs = kDefaultTimeOutMs;
    QString m_lastError;
    QByteArray m_refusal;
    bool m_preAuth = false;
};

} // namespace qv::proxy
