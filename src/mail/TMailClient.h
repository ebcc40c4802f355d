#pragma once

#include "mail/MailConnection.h"
#include "mail/TSocketTalk.h"
#include "mail/TransportSecurity.h"

#include <QByteArray>
#include <QString>

namespace qv::mail {

class TMailMessage2000;

// What the POP3 and IMAP clients have in common, so that a check task can
// work with either: the published properties, the session state and the
// operations a check uses. One client per task or proxy session, used only
// by the thread that created it (see TSocketTalk for the one exception,
// Cancel).
class TMailClient
{
public:
    explicit TMailClient(quint16 defaultPort);
    virtual ~TMailClient();
    TMailClient(const TMailClient &) = delete;
    TMailClient &operator=(const TMailClient &) = delete;

    // --- published properties ---
    const QByteArray &UserName() const { return m_userName; }
    void setUserName(const QByteArray &name) { m_userName = name; }
    const QByteArray &Password() const { return m_password; }
    void setPassword(const QByteArray &password) { m_password = password; }
    const QString &Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    quint16 Port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    int TimeOut() const { return m_talk.TimeOut(); }
    void setTimeOut(int seconds) { m_talk.setTimeOut(seconds); }
    void setTimeOutMs(int ms) { m_talk.setTimeOutMs(ms); }
    void setOnProgress(TProgressEvent handler) { m_talk.OnProgress = std::move(handler); }
    bool DeleteOnRetrieve() const { return m_deleteOnRetrieve; }
    void setDeleteOnRetrieve(bool on) { m_deleteOnRetrieve = on; }
    // Receives retrieved messages when set; not owned.
    TMailMessage2000 *MailMessage() const { return m_mailMessage; }
    void setMailMessage(TMailMessage2000 *message) { m_mailMessage = message; }

    TransportSecurity Security() const { return m_security; }
    void setSecurity(TransportSecurity security) { m_security = security; }
    const TlsOptions &Tls() const { return m_tlsOptions; }
    void setTls(const TlsOptions &options) { m_tlsOptions = options; }

    // --- session state ---
    bool IsConnected() const { return m_isConnected; }
    bool IsLoggedIn() const { return m_isLoggedIn; }
    int MessageCount() const { return m_messageCount; }
    const QByteArray &FetchedText() const { return m_fetchedText; }
    bool SkipReadMessages() const { return m_skipReadMessages; }
    void setSkipReadMessages(bool on) { m_skipReadMessages = on; }
    const QByteArray &ReplyText() const { return m_talk.ReplyText(); }

    // Why the last operation failed (for logs and the command line); never
    // holds a password.
    const QString &LastError() const { return m_lastError; }
    // SHA-256 of the server certificate of the last TLS handshake, and
    // whether it was refused, so that a caller can offer to trust it.
    const QByteArray &PeerFingerprint() const { return m_talk.PeerFingerprint(); }
    bool CertificateRefused() const { return m_talk.CertificateRefused(); }

    // --- operations (false / empty on failure, see LastError) ---
    virtual bool Connect() = 0;
    virtual bool LogIn(bool sendUser = true) = 0;
    virtual bool FetchMessage(int n) = 0;
    // Headers only (plus `lines` lines of text over POP3).
    virtual bool FetchTop(int n, int lines) = 0;
    virtual bool DeleteMessage(int n) = 0;
    // Deletes message n, which the caller has just found to carry this
    // unique id; a server that can name messages by id is told the id, so
    // that nothing but that message can be hit.
    virtual bool DeleteIdentified(int n, const QByteArray &uniqueId)
    {
        Q_UNUSED(uniqueId);
        return DeleteMessage(n);
    }
    // The text the last-seen marker is made from: the POP3 unique id, or the
    // IMAP UID. Empty on failure.
    virtual QByteArray MarkerText(int n) = 0;
    // The number under which the message with this unique id (POP3 UIDL, or
    // IMAP UID as text) is in the mailbox now; 0 when it is not there or the
    // server did not say.
    virtual int FindMessage(const QByteArray &uniqueId) = 0;
    // Ends the session without waiting for the server's answer.
    virtual void SendLogOutNoWait() = 0;
    // Closes the socket and resets the session.
    void Drop();
    // Ends the wait in progress and every later one; any thread may call it.
    void Cancel() { m_talk.Abort(); }

    TSocketTalk &talk() { return m_talk; }

protected:
    // Opens the connection as Security() says and waits for the greeting
    // (exchange kind 1); true when a greeting arrived (not yet judged).
    bool openAndGreet();
    // Stores the reason and logs it.
    void setError(const QString &reason);
    void resetSession();
    // Clears MailMessage, when one is set, and parses FetchedText into it
    // (a whole message, or header lines alone, which parse as a message
    // without a body).
    void fillMailMessage();
    // The first line of the last reply, for error texts (at most 200 bytes).
    QString firstReplyLine() const;
    // A command argument that carries CR or LF would smuggle in a command.
    static bool hasLineBreak(QByteArrayView text);

    TSocketTalk m_talk;
    QByteArray m_userName;
    QByteArray m_password;
    QString m_host;
    quint16 m_port;
    bool m_deleteOnRetrieve = false;
    TMailMessage2000 *m_mailMessage = nullptr;
    TransportSecurity m_security = TransportSecurity::None;
    TlsOptions m_tlsOptions;

    bool m_isConnected = false;
    bool m_isLoggedIn = false;
    int m_messageCount = -1;
    QByteArray m_fetchedText;
    bool m_skipReadMessages = false;
    QString m_lastError;
};

} // namespace qv::mail
