/*
 * Sends one mail over a blocking SMTP dialogue. SendMail checks the addresses and hands over to a
 * SmtpSession that lives for that one call; its run walks the protocol in order: connect,
 * greeting, HELO or EHLO with optional STARTTLS and AUTH, envelope, DATA. A command that needs an
 * answer goes through expect, which uses send, then readReply and readLine. A failing step stores
 * its reason in m_result and returns false, and run stops there.
 */
#include "mail/SmtpSender.h"

#include "mail/DotStuffing.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QStringList>

#include <memory>

namespace qv::mail {
namespace {

// RFC 5321 4.5.3.1.5 allows reply lines of 512 bytes; servers write longer
// ones in practice, so be generous but bounded.
constexpr qsizetype kMaxReplyLine = 8 * 1024;
// A reply of more lines than this is garbage (EHLO lists a dozen).
constexpr int kMaxReplyLines = 200;
// Socket waits are cut into slices of this length, so the loops around them recheck the connection
// state and the deadline in between.
constexpr int kWaitSliceMs = 100;

bool hasLineBreak(const QByteArray &value)
{
    return value.contains('\r') || value.contains('\n') || value.contains('\0');
}

// Makes server or address bytes fit for a one-line log reason: at most 200 bytes, read as Latin-1
// so each byte gives one character, with control characters shown as "?".
QString printable(const QByteArray &bytes)
{
    QString text = QString::fromLatin1(bytes.left(200));
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return text;
}

struct Reply {
    int code = 0;
    QList<QByteArray> lines; // each without its code and separator
    QByteArray text;         // the lines as received, joined by " / "
};

// One session serves one run. It keeps a reference to the options, so they must outlive it.
class SmtpSession
{
public:
    SmtpSession(const QString &host, quint16 port, const SmtpOptions &options)
        : m_host(host), m_port(port), m_options(options) {}

    // disconnectFromHost waits in a closing state while bytes are still unsent; abort then drops
    // them, so destruction does not block on a slow server.
    ~SmtpSession()
    {
        if (m_socket.state() != QAbstractSocket::UnconnectedState) {
            m_socket.disconnectFromHost();
            if (m_socket.state() != QAbstractSocket::UnconnectedState)
                m_socket.abort();
        }
    }

    SmtpResult run(const QByteArray &sender, const QByteArray &text, const QList<QByteArray> &recipients)
    {
        if (!connectToServer())
            return m_result;
        // An empty command sends nothing: the server speaks first, and its greeting must be read
        // before HELO or EHLO goes out.
        if (!expect("", {220}, QStringLiteral("greeting")))
            return m_result;

        // STARTTLS and AUTH are extensions that only an EHLO reply announces. TLS from the first
        // byte takes this branch too, even without a user name.
        const bool extended = m_options.security != TransportSecurity::None || !m_options.userName.isEmpty();
        if (!extended) {
            if (!expect("HELO QUORVEX", {250}, QStringLiteral("HELO")))
                return m_result;
        } else {
            if (!ehlo())
                return m_result;
            // STARTTLS comes before authentication so that the user name and password travel
            // encrypted when it was asked for.
            if (m_options.security == TransportSecurity::StartTls && !startTls())
                return m_result;
            if (!m_options.userName.isEmpty() && !authenticate())
                return m_result;
        }

        // An empty sender gives "MAIL FROM:<>", the null return path used for bounces.
        if (!expect("MAIL FROM:<" + sender + '>', {250}, QStringLiteral("MAIL FROM")))
            return m_result;
        // One refused recipient ends the whole send. This happens before DATA, so the accepted
        // recipients get nothing either.
        for (const QByteArray &recipient : recipients) {
            // 251: "user not local; will forward" is an acceptance too.
            if (!expect("RCPT TO:<" + recipient + '>', {250, 251},
                        QStringLiteral("RCPT TO:<%1>").arg(printable(recipient))))
                return m_result;
        }
        if (!expect("DATA", {354}, QStringLiteral("DATA")))
            return m_result;
        // Two separate answers belong to DATA: 354 invites the text, and the 250 read here, after
        // the closing dot, is what accepts the mail.
        if (!send(dotTerminatedBody(text)) || !expect("", {250}, QStringLiteral("the message")))
            return m_result;
        // The mail is accepted; the answer to QUIT changes nothing.
        send("QUIT\r\n", true);
        // The answer to QUIT is never read, so lastCode still holds the 250 for the message.
        m_result.ok = true;
        m_result.reason.clear();
        return m_result;
    }

private:
    // Returns false so that a step can report and leave in one statement. lastCode is kept, which
    // lets the result show how far the dialogue came.
    bool failWith(const QString &reason)
    {
        m_result.ok = false;
        m_result.reason = reason;
        return false;
    }

    QString where() const { return QStringLiteral("%1:%2").arg(m_host).arg(m_port); }

    // Has to run before encryption starts on the socket. It hands over m_verdict, which
    // waitEncrypted reads to explain a failed handshake.
    bool prepareTls()
    {
        QString error;
        if (!prepareTlsSocket(m_socket, m_host, m_port, m_options.tls, &m_verdict, &error))
            return failWith(error);
        return true;
    }

    bool waitEncrypted()
    {
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        while (!m_socket.isEncrypted() && m_socket.state() == QAbstractSocket::ConnectedState
               && !deadline.hasExpired()) {
            m_socket.waitForEncrypted(kWaitSliceMs);
        }
        if (m_socket.isEncrypted())
            return true;
        // The reason is picked from the most specific cause to the least: certificate errors, then
        // the deadline, then the socket's own text. It is built before abort changes the socket.
        QString reason = QStringLiteral("TLS with %1 failed: ").arg(where());
        if (!m_verdict.errors.isEmpty())
            reason += QStringLiteral("certificate not trusted (%1; SHA-256 %2)")
                          .arg(m_verdict.errors, QString::fromLatin1(m_verdict.fingerprint));
        else if (deadline.hasExpired())
            reason += QStringLiteral("no handshake within %1 ms").arg(m_options.replyTimeoutMs);
        else
            reason += m_socket.errorString();
        m_socket.abort();
        return failWith(reason);
    }

    bool connectToServer()
    {
        if (m_options.security == TransportSecurity::Tls) {
            if (!prepareTls())
                return false;
            m_socket.connectToHostEncrypted(m_host, m_port);
        } else {
            m_socket.connectToHost(m_host, m_port);
        }
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        // Host lookup and connecting are both intermediate states, so the loop runs until the
        // socket is connected, has given up, or the time is over.
        while (m_socket.state() != QAbstractSocket::ConnectedState
               && m_socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            m_socket.waitForConnected(kWaitSliceMs);
        }
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            // A socket that is back in the unconnected state has an error of its own, which says
            // more than "timed out" even if the deadline has passed meanwhile.
            const QString why = deadline.hasExpired() && m_socket.state() != QAbstractSocket::UnconnectedState
                                    ? QStringLiteral("timed out")
                                    : m_socket.errorString();
            m_socket.abort();
            return failWith(QStringLiteral("cannot connect to %1: %2").arg(where(), why));
        }
        // With connectToHostEncrypted the socket counts as connected before the handshake is done,
        // so that part is waited for separately, with a new deadline.
        if (m_options.security == TransportSecurity::Tls)
            return waitEncrypted();
        return true;
    }

    // A failure is reported in the result unless `quiet` (a goodbye after
    // the outcome is known).
    bool send(const QByteArray &bytes, bool quiet = false)
    {
        m_socket.write(bytes);
        // Covers `bytes` as a whole and is not renewed as they leave, so replyTimeoutMs must be
        // long enough for the entire mail on a slow link.
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        while (m_socket.bytesToWrite() > 0 && m_socket.state() == QAbstractSocket::ConnectedState
               && !deadline.hasExpired()) {
            m_socket.waitForBytesWritten(kWaitSliceMs);
        }
        // An empty write buffer means the bytes were handed to the system, not that the server has
        // them; the following reply tells that.
        if (m_socket.bytesToWrite() == 0)
            return true;
        if (quiet)
            return false;
        return failWith(QStringLiteral("cannot send to %1: %2")
                            .arg(where(), deadline.hasExpired() ? QStringLiteral("timed out") : m_socket.errorString()));
    }

    // One line without its line end; false on time-out, close or garbage.
    bool readLine(const QDeadlineTimer &deadline, QByteArray *line)
    {
        // The buffer is searched before the socket is read, because one read can bring several
        // lines. What follows the taken line stays in m_buffer for the next call.
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                if (end > kMaxReplyLine)
                    return failWith(QStringLiteral("%1 sent a reply line over %2 bytes").arg(where()).arg(kMaxReplyLine));
                *line = m_buffer.left(end);
                if (line->endsWith('\r'))
                    line->chop(1);
                m_buffer.remove(0, end + 1);
                return true;
            }
            // Bounds a line whose end has not come yet; the test above bounds one that arrived
            // complete.
            if (m_buffer.size() > kMaxReplyLine)
                return failWith(QStringLiteral("%1 sent a reply line over %2 bytes").arg(where()).arg(kMaxReplyLine));
            if (deadline.hasExpired())
                return failWith(QStringLiteral("no reply from %1 within %2 ms").arg(where()).arg(m_options.replyTimeoutMs));
            if (m_socket.bytesAvailable() > 0) {
                m_buffer += m_socket.readAll();
                continue;
            }
            // Checked after the available bytes are taken, so a reply from a server that answers
            // and hangs up at once is still read.
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return failWith(QStringLiteral("%1 closed the connection").arg(where()));
            // Waits for what is left, between 1 ms and one slice: 30000 ms left waits 100, 40 ms
            // left waits 40.
            m_socket.waitForReadyRead(static_cast<int>(qBound(qint64(1), deadline.remainingTime(), qint64(kWaitSliceMs))));
            m_buffer += m_socket.readAll();
        }
    }

    // A reply: lines "ddd-text" ... "ddd text" (RFC 5321 4.2.1).
    bool readReply(Reply *reply)
    {
        // One deadline for the whole reply: a server sending a line now and then cannot stretch
        // it.
        const QDeadlineTimer deadline(m_options.replyTimeoutMs);
        QList<QByteArray> texts;
        for (int count = 0;; ++count) {
            if (count >= kMaxReplyLines)
                return failWith(QStringLiteral("%1 sent a reply of over %2 lines").arg(where()).arg(kMaxReplyLines));
            QByteArray line;
            if (!readLine(deadline, &line))
                return false;
            bool digits = line.size() >= 3;
            for (int i = 0; digits && i < 3; ++i)
                digits = line.at(i) >= '0' && line.at(i) <= '9';
            // A bare "250" counts as a last line with empty text. "250-SIZE 1000" gives code 250
            // and the text "SIZE 1000", and the "-" says that another line follows.
            const char separator = line.size() > 3 ? line.at(3) : ' ';
            if (!digits || (separator != ' ' && separator != '-'))
                return failWith(QStringLiteral("%1 sent a malformed reply: %2").arg(where(), printable(line)));
            const int code = line.left(3).toInt();
            // The lines of one reply must share their code; a different one means the dialogue is
            // out of step.
            if (count > 0 && code != reply->code)
                return failWith(QStringLiteral("%1 mixed reply codes: %2").arg(where(), printable(line)));
            reply->code = code;
            m_result.lastCode = code;
            reply->lines.append(line.mid(4));
            texts.append(line);
            if (separator == ' ')
                break;
        }
        reply->text = texts.join(" / ");
        return true;
    }

    // Sends `command` (unless empty) and reads its reply, which must carry
    // one of `codes`. `what` names the step in the failure reason.
    bool expect(const QByteArray &command, std::initializer_list<int> codes, const QString &what, Reply *out = nullptr)
    {
        if (!command.isEmpty() && !send(command + "\r\n"))
            return false;
        Reply reply;
        if (!readReply(&reply))
            return false;
        // Copied before the code is checked, so the caller gets a refused reply too.
        if (out)
            *out = reply;
        for (int code : codes) {
            if (reply.code == code)
                return true;
        }
        // The reason is stored first; the quiet QUIT after it cannot overwrite it, even when
        // sending fails.
        failWith(QStringLiteral("%1 refused %2: %3").arg(where(), what, printable(reply.text)));
        // A refusal leaves the connection usable: say goodbye politely.
        send("QUIT\r\n", true);
        return false;
    }

    bool ehlo()
    {
        Reply reply;
        if (!expect("EHLO QUORVEX", {250}, QStringLiteral("EHLO"), &reply))
            return false;
        m_extensions.clear();
        for (qsizetype i = 1; i < reply.lines.size(); ++i)
            m_extensions.append(reply.lines.at(i).trimmed().toUpper());
        return true;
    }

    bool hasExtension(const QByteArray &name) const
    {
        for (const QByteArray &line : m_extensions) {
            // Matches a whole keyword: "AUTH" is found in "AUTH PLAIN" and "AUTH=PLAIN" but not in
            // "AUTHX". `name` must be in upper case.
            if (line == name || line.startsWith(name + ' ') || line.startsWith(name + '='))
                return true;
        }
        return false;
    }

    // The AUTH mechanisms offered ("AUTH PLAIN LOGIN", or the old "AUTH=").
    QList<QByteArray> mechanisms() const
    {
        QList<QByteArray> result;
        for (const QByteArray &line : m_extensions) {
            // Both prefixes are five bytes long, so "AUTH PLAIN LOGIN" gives PLAIN and LOGIN. A
            // server that lists both forms yields duplicates, which do not matter to a contains
            // test.
            if (line.startsWith("AUTH ") || line.startsWith("AUTH="))
                result += line.mid(5).simplified().split(' ');
        }
        return result;
    }

    // The order is fixed: the offer, the 220 answer, an empty input buffer, the TLS settings, the
    // handshake, then a second EHLO.
    bool startTls()
    {
        if (!hasExtension("STARTTLS"))
            return failWith(QStringLiteral("%1 does not offer STARTTLS").arg(where()));
        if (!expect("STARTTLS", {220}, QStringLiteral("STARTTLS")))
            return false;
        // Anything sent before the handshake could be an injected reply
        // meant to be read as if it came over TLS.
        if (!m_buffer.isEmpty() || m_socket.bytesAvailable() > 0)
            return failWith(QStringLiteral("%1 sent data before the TLS handshake").arg(where()));
        if (!prepareTls())
            return false;
        m_socket.startClientEncryption();
        if (!waitEncrypted())
            return false;
        // RFC 3207 4.2: forget what was learnt before TLS and ask again.
        return ehlo();
    }

    bool authenticate()
    {
        const QList<QByteArray> offered = mechanisms();
        if (offered.contains("PLAIN")) {
            // The token is NUL, user name, NUL, password. The empty part before the first NUL
            // means that no separate authorization identity is given; "bob" with "pw" makes 7
            // bytes before Base64.
            const QByteArray token = ('\0' + m_options.userName + '\0' + m_options.password).toBase64();
            return expect("AUTH PLAIN " + token, {235}, QStringLiteral("AUTH PLAIN for %1").arg(printable(m_options.userName)));
        }
        if (offered.contains("LOGIN")) {
            const QString what = QStringLiteral("AUTH LOGIN for %1").arg(printable(m_options.userName));
            // The server prompts twice with 334, for the name and then for the password, and 235
            // ends it. `what` carries the user name and never the password, as it goes into the
            // failure reason.
            return expect("AUTH LOGIN", {334}, what) && expect(m_options.userName.toBase64(), {334}, what)
                   && expect(m_options.password.toBase64(), {235}, what);
        }
        send("QUIT\r\n", true);
        return failWith(QStringLiteral("%1 offers neither AUTH PLAIN nor AUTH LOGIN").arg(where()));
    }

    QString m_host;
    quint16 m_port;
    const SmtpOptions &m_options;
    QSslSocket m_socket;
    TlsVerdict m_verdict;
    // Bytes received but not yet taken as lines. It must be empty when TLS starts, or clear text
    // would be read as an encrypted reply.
    QByteArray m_buffer;
    QList<QByteArray> m_extensions;
    SmtpResult m_result;
};

} // namespace

SmtpResult SendMail(const QString &host, const QByteArray &sender, const QByteArray &text, quint16 port,
                    const QList<QByteArray> &recipients, const SmtpOptions &options)
{
    SmtpResult result;
    if (host.isEmpty()) {
        result.reason = QStringLiteral("no SMTP server given");
        return result;
    }
    // Addresses are pasted into command lines, so they are checked here, before a session exists;
    // a refusal leaves lastCode at 0.
    if (hasLineBreak(sender)) {
        result.reason = QStringLiteral("refused to send: the sender address contains a line break");
        return result;
    }
    for (const QByteArray &recipient : recipients) {
        if (hasLineBreak(recipient)) {
            result.reason = QStringLiteral("refused to send: a recipient address contains a line break");
            return result;
        }
    }
    SmtpSession session(host, port, options);
    return session.run(sender, text, recipients);
}

} // namespace qv::mail
