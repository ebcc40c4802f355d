/*
 * Tries an account's mail settings by really logging in: it connects to the server, adds TLS where
 * the account asks for it, sends the user name and password, and says goodbye without touching a
 * message. testConnection picks the POP3 or IMAP dialogue, and each dialogue drives one Session,
 * which owns the socket, the time limits and the text of the last failure. The steps run strictly
 * in order, and the first one that fails ends the test with a message name and a detail text. The
 * calls block the calling thread while they wait for the network.
 */
#include "store/ConnectionTest.h"

#include "core/Cp1251.h"
#include "mail/TrustedCertificates.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <optional>

namespace qv::store {
namespace {

using mail::TransportSecurity;

// A reply line longer than this is not a mail server talking.
constexpr qsizetype kMaxLineLength = 8192;

// Names of the texts to show, returned as the first part of a result. The second part is free text
// for the detail, often the server's own reply, and is empty on success.
const QString kOk = QStringLiteral("msg_Test_OK");
const QString kNoConnect = QStringLiteral("msg_Test_NoConnect");
const QString kBadUser = QStringLiteral("msg_Test_BadUser");
const QString kBadPassword = QStringLiteral("msg_Test_BadPassword");

// One connection for one test. open(), startTls() and the private handshake() return nullopt when
// the test may go on and a finished result when it must stop, so callers return whatever they get.
// readLine() and send() instead leave their reason in m_lastError, which broken() turns into a
// result.
class Session
{
public:
    Session(const TAccount &account, const ConnectionTestOptions &options)
        : m_account(account)
        , m_options(options)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!options.extraCaCertificates.isEmpty())
            config.addCaCertificates(options.extraCaCertificates);
        // With VerifyPeer a certificate problem stops the handshake unless onSslErrors() accepts
        // it while the signal is being handled.
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(config);
        // The socket lives in the same thread, so the slot runs directly, inside the wait for the
        // handshake. ignoreSslErrors() has an effect only when called that way; a queued
        // connection would come too late.
        QObject::connect(&m_socket, &QSslSocket::sslErrors, &m_socket,
                         [this](const QList<QSslError> &errors) { onSslErrors(errors); });
    }

    ~Session() { m_socket.abort(); }

    // Connects (and, for TLS from the start, shakes hands).
    std::optional<ConnectionTestResult> open()
    {
        const QString host = core::fromCp1251(m_account.Server);
        // For StartTls the connection opens in clear here, and encryption follows through
        // startTls() once the server has agreed to it.
        if (m_account.Security == TransportSecurity::Tls)
            m_socket.connectToHostEncrypted(host, m_account.Port);
        else
            m_socket.connectToHost(host, m_account.Port);
        // The detail takes errorString() before fail() runs, because fail() aborts the socket.
        if (!m_socket.waitForConnected(m_options.connectTimeoutMs))
            return fail(kNoConnect, QStringLiteral("cannot connect to %1:%2: %3")
                                        .arg(host)
                                        .arg(m_account.Port)
                                        .arg(m_socket.errorString()));
        if (m_account.Security == TransportSecurity::Tls)
            return handshake();
        return std::nullopt;
    }

    std::optional<ConnectionTestResult> startTls()
    {
        m_socket.startClientEncryption();
        return handshake();
    }

    // One line without its CR LF; nullopt when the bound passed or the
    // connection broke first (m_lastError says which).
    std::optional<QByteArray> readLine()
    {
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        while (!m_socket.canReadLine()) {
            // Reached only while no complete line is buffered, so a server that sends data without
            // a line end cannot make the buffer grow until the deadline.
            if (m_socket.bytesAvailable() > kMaxLineLength) {
                m_lastError = QStringLiteral("reply line too long");
                return std::nullopt;
            }
            // Tested after canReadLine(), so a complete line that arrived before the server hung
            // up is still delivered.
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                m_lastError = QStringLiteral("the server closed the connection");
                return std::nullopt;
            }
            if (deadline.hasExpired()) {
                m_lastError = QStringLiteral("no reply within %1 ms").arg(m_options.replyTimeoutMs);
                return std::nullopt;
            }
            // A wait that merely timed out falls through to the deadline test on the next turn. A
            // lost connection ends the read, unless a last full line came in together with the
            // close. The minimum of 1 ms keeps a negative value, which Qt takes as no limit, out
            // of the call.
            if (!m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                && m_socket.state() != QAbstractSocket::ConnectedState && !m_socket.canReadLine()) {
                m_lastError = QStringLiteral("the server closed the connection");
                return std::nullopt;
            }
        }
        // The two extra bytes leave room for CR LF after a line of the full permitted length.
        QByteArray line = m_socket.readLine(kMaxLineLength + 2);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // Skips blank lines ahead of the greeting. The deadline here covers the whole loop, since
    // readLine() starts a new one on each call and a stream of blank lines would otherwise never
    // end.
    std::optional<QByteArray> readNonEmptyLine()
    {
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        for (;;) {
            auto line = readLine();
            if (!line || !line->trimmed().isEmpty())
                return line;
            if (deadline.hasExpired()) {
                m_lastError = QStringLiteral("no reply within %1 ms").arg(m_options.replyTimeoutMs);
                return std::nullopt;
            }
        }
    }

    // write() only fills Qt's buffer, so the loop waits until it has been handed to the system.
    // True does not mean that the server has read or accepted the bytes; that shows in its reply.
    bool send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        while (m_socket.bytesToWrite() > 0) {
            if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState
                || !m_socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
                m_lastError = QStringLiteral("the connection broke while sending");
                return false;
            }
        }
        return true;
    }

    // Orderly end after a successful test: gives the disconnect up to one second, then drops
    // whatever is left of the connection.
    void close()
    {
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.waitForDisconnected(1000);
        m_socket.abort();
    }

    // Ends the test at once, without a QUIT or LOGOUT. The socket is unusable afterwards.
    ConnectionTestResult fail(const QString &message, const QString &detail)
    {
        m_socket.abort();
        return {message, detail};
    }

    // For a failed send or read, whose reason is in m_lastError. With `when` "USER" the detail
    // reads "USER: the server closed the connection".
    ConnectionTestResult broken(const QString &when)
    {
        return fail(kNoConnect, when + QStringLiteral(": ") + m_lastError);
    }

private:
    std::optional<ConnectionTestResult> handshake()
    {
        if (m_socket.isEncrypted())
            return std::nullopt;
        if (!m_socket.waitForEncrypted(m_options.replyTimeoutMs)) {
            QString reason;
            // onSslErrors() fills m_rejected during the wait above, so a non-empty list means that
            // the certificate was turned down; an empty one means that the handshake failed for
            // another reason.
            if (!m_rejected.isEmpty()) {
                QStringList texts;
                for (const QSslError &e : std::as_const(m_rejected))
                    texts.append(e.errorString());
                reason = QStringLiteral("the server's certificate is not trusted: ")
                         + texts.join(QStringLiteral("; "));
            } else {
                reason = QStringLiteral("TLS handshake failed: ") + m_socket.errorString();
            }
            return fail(kNoConnect, reason);
        }
        return std::nullopt;
    }

    // Decides whether a certificate that failed verification is accepted anyway. A
    // trustCertificate callback in the options replaces the stored list entirely; without one, the
    // server name, port and SHA-256 digest of the certificate are looked up together.
    void onSslErrors(const QList<QSslError> &errors)
    {
        const QSslCertificate peer = m_socket.peerCertificate();
        const bool trusted =
            m_options.trustCertificate
                ? m_options.trustCertificate(peer, errors)
                : mail::TrustedCertificates::isTrusted(
                      core::fromCp1251(m_account.Server), m_account.Port,
                      peer.digest(QCryptographicHash::Sha256).toHex());
        if (trusted) {
            // Passing the list limits the exception to these errors; one that is not in it still
            // breaks the handshake.
            m_socket.ignoreSslErrors(errors);
            return;
        }
        m_rejected = errors;
    }

    // Both are references, so the account and the options must outlive the session.
    const TAccount &m_account;
    const ConnectionTestOptions &m_options;
    QSslSocket m_socket;
    QList<QSslError> m_rejected;
    QString m_lastError;
};

// Guards values that are put into a command line. The user name "joe\r\nDELE 1" would otherwise
// reach a POP3 server as two commands.
bool hasLineBreakOrNul(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

ConnectionTestResult testPop3(const TAccount &account, const ConnectionTestOptions &options)
{
    Session s(account, options);
    if (auto r = s.open())
        return *r;
    const auto greeting = s.readNonEmptyLine();
    if (!greeting)
        return s.broken(QStringLiteral("greeting"));
    if (!greeting->startsWith("+OK"))
        return s.fail(kNoConnect, QStringLiteral("unexpected greeting: ") + core::fromCp1251(*greeting));

    // Must come before USER and PASS, so that the credentials travel encrypted. A refused STLS
    // ends the test rather than going on in clear.
    if (account.Security == TransportSecurity::StartTls) {
        if (!s.send("STLS\r\n"))
            return s.broken(QStringLiteral("STLS"));
        const auto reply = s.readLine();
        if (!reply)
            return s.broken(QStringLiteral("STLS"));
        if (!reply->startsWith("+OK"))
            return s.fail(kNoConnect, QStringLiteral("the server refused STLS: ") + core::fromCp1251(*reply));
        if (auto r = s.startTls())
            return *r;
    }

    // A line break inside a value would end the command early and smuggle in
    // another one.
    if (hasLineBreakOrNul(account.UserName))
        return s.fail(kBadUser, QStringLiteral("the user name contains a line break"));
    if (!s.send("USER " + account.UserName + "\r\n"))
        return s.broken(QStringLiteral("USER"));
    const auto userReply = s.readLine();
    if (!userReply)
        return s.broken(QStringLiteral("USER"));
    if (!userReply->startsWith("+OK"))
        return s.fail(kBadUser, core::fromCp1251(*userReply));

    if (hasLineBreakOrNul(account.Password))
        return s.fail(kBadPassword, QStringLiteral("the password contains a line break"));
    if (!s.send("PASS " + account.Password + "\r\n"))
        return s.broken(QStringLiteral("PASS"));
    const auto passReply = s.readLine();
    if (!passReply)
        return s.broken(QStringLiteral("PASS"));
    if (!passReply->startsWith("+OK"))
        return s.fail(kBadPassword, core::fromCp1251(*passReply));

    // The login has already succeeded, so neither a failed QUIT nor its reply changes the result.
    if (s.send("QUIT\r\n"))
        s.readLine();
    s.close();
    return {kOk, {}};
}

// An IMAP astring for LOGIN: a quoted string when the value is 7-bit,
// otherwise a synchronising literal (RFC 9051 section 4.3).
struct ImapArgument
{
    bool literal;
    QByteArray bytes;
};

// In the quoted form a quote or backslash gets a backslash in front: a"b becomes "a\"b". One byte
// of 0x80 or above makes the whole value a literal, returned unchanged. Line breaks are not
// handled here; the caller has to refuse them first.
ImapArgument imapArgument(const QByteArray &value)
{
    const bool eightBit =
        std::any_of(value.begin(), value.end(), [](char c) { return static_cast<uchar>(c) >= 0x80; });
    if (eightBit)
        return {true, value};
    QByteArray quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    quoted.append('"');
    return {false, quoted};
}

// Bad stands for any tagged status other than OK and NO; Broken means that no tagged reply was
// obtained.
enum class Tagged { Ok, No, Bad, Broken };

// Reads up to the tagged reply of `tag`; untagged lines are skipped. The whole
// reply must arrive within the reply bound.
Tagged readTagged(Session &s, const QByteArray &tag, QByteArray *line, int replyTimeoutMs)
{
    const QDeadlineTimer deadline(replyTimeoutMs);
    // The blank belongs to the prefix, so tag "a1" does not match a line that begins with "a10".
    const QByteArray prefix = tag + ' ';
    for (;;) {
        const auto reply = s.readLine();
        if (!reply)
            return Tagged::Broken;
        if (reply->startsWith(prefix)) {
            *line = *reply;
            // For "a2 NO wrong" the prefix takes three bytes and the next three are "NO ". The
            // blank, or the end of the line, is required after NO, so a longer word starting with
            // these letters counts as Bad.
            const QByteArray status = reply->mid(prefix.size(), 3).toUpper();
            if (status.startsWith("OK"))
                return Tagged::Ok;
            if (status == "NO " || status == "NO")
                return Tagged::No;
            return Tagged::Bad;
        }
        if (deadline.hasExpired())
            return Tagged::Broken;
    }
}

ConnectionTestResult testImap(const TAccount &account, const ConnectionTestOptions &options)
{
    Session s(account, options);
    if (auto r = s.open())
        return *r;
    const auto greeting = s.readNonEmptyLine();
    if (!greeting)
        return s.broken(QStringLiteral("greeting"));
    const QByteArray upper = greeting->toUpper();
    // A PREAUTH greeting means that the session is already logged in. The login below is then
    // skipped, and the test succeeds without having tried the user name or password.
    const bool preauth = upper.startsWith("* PREAUTH");
    if (!upper.startsWith("* OK") && !preauth)
        return s.fail(kNoConnect, QStringLiteral("unexpected greeting: ") + core::fromCp1251(*greeting));

    QByteArray line;
    if (account.Security == TransportSecurity::StartTls) {
        // STARTTLS is allowed only before authentication. Going on here would mean reporting
        // success over an unencrypted connection.
        if (preauth)
            return s.fail(kNoConnect, QStringLiteral("the server pre-authenticated the clear connection; STARTTLS is not possible"));
        if (!s.send("a1 STARTTLS\r\n"))
            return s.broken(QStringLiteral("STARTTLS"));
        const Tagged t = readTagged(s, "a1", &line, options.replyTimeoutMs);
        if (t == Tagged::Broken)
            return s.broken(QStringLiteral("STARTTLS"));
        if (t != Tagged::Ok)
            return s.fail(kNoConnect, QStringLiteral("the server refused STARTTLS: ") + core::fromCp1251(line));
        if (auto r = s.startTls())
            return *r;
    }

    // Both values are checked before the command starts, because with a literal its first part is
    // sent before the second value is reached.
    if (!preauth) {
        if (hasLineBreakOrNul(account.UserName))
            return s.fail(kBadUser, QStringLiteral("the user name contains a line break"));
        if (hasLineBreakOrNul(account.Password))
            return s.fail(kBadPassword, QStringLiteral("the password contains a line break"));
        QByteArray command = "a2 LOGIN";
        // Quoted values just extend the command, while a literal sends what has been collected so
        // far and waits. User joe with a five-byte 8-bit password sends a2 LOGIN "joe" {5}, reads
        // the "+" line, and leaves the five bytes in `command`.
        for (const ImapArgument &arg : {imapArgument(account.UserName), imapArgument(account.Password)}) {
            if (!arg.literal) {
                command += ' ' + arg.bytes;
                continue;
            }
            // The announced size counts bytes, not characters, and must match exactly what is sent
            // after the server's go-ahead.
            command += " {" + QByteArray::number(arg.bytes.size()) + "}\r\n";
            if (!s.send(command))
                return s.broken(QStringLiteral("LOGIN"));
            const auto go = s.readLine();
            if (!go)
                return s.broken(QStringLiteral("LOGIN"));
            if (!go->startsWith('+'))
                return s.fail(kBadUser, core::fromCp1251(*go));
            command = arg.bytes;
        }
        // Sends the remainder: the whole command when both values were quoted, otherwise the last
        // literal and anything after it. The line end closes the LOGIN command.
        if (!s.send(command + "\r\n"))
            return s.broken(QStringLiteral("LOGIN"));
        // LOGIN submits name and password in one step, so the reply does not tell which was wrong:
        // NO is reported as a bad password, any other refusal as a bad user name.
        switch (readTagged(s, "a2", &line, options.replyTimeoutMs)) {
        case Tagged::Broken:
            return s.broken(QStringLiteral("LOGIN"));
        case Tagged::No:
            return s.fail(kBadPassword, core::fromCp1251(line));
        case Tagged::Bad:
            return s.fail(kBadUser, core::fromCp1251(line));
        case Tagged::Ok:
            break;
        }
    }

    if (s.send("a3 LOGOUT\r\n"))
        readTagged(s, "a3", &line, options.replyTimeoutMs);
    s.close();
    return {kOk, {}};
}

} // namespace

// Entry point. TLS support is checked first, before any connection is opened, and only for
// accounts that need it, so a plain account can still be tested without it.
ConnectionTestResult testConnection(const TAccount &account, const ConnectionTestOptions &options)
{
    if (account.Security == TransportSecurity::Tls || account.Security == TransportSecurity::StartTls) {
        if (!QSslSocket::supportsSsl())
            return {kNoConnect, QStringLiteral("TLS is not available in this build")};
    }
    return account.IMAP ? testImap(account, options) : testPop3(account, options);
}

} // namespace qv::store
