/*
 * Acts as an SMTP server that accepts mail and keeps it for a test to inspect. start() launches a
 * worker thread and waits for its port; the thread takes connections one after the other and runs
 * serve() on each, a blocking loop that reads a command line, answers it and updates the session's
 * state. Options decide on TLS, login, refused recipients, delays and canned replies. Mails,
 * commands and problems outlive the connections and are read from other threads under m_mutex.
 */
#include "support/SmtpSink.h"

#include "support/TestCertificate.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

namespace qv::test {

namespace {

constexpr int kSliceMs = 50;

// Makes each accepted connection a QSslSocket from the start, so that serve() can begin encryption
// on it either at once or after STARTTLS.
class SslCapableServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

QByteArray bracketed(const QByteArray &argument)
{
    // "FROM:<a@b> SIZE=10" -> "a@b"
    const qsizetype open = argument.indexOf('<');
    const qsizetype close = argument.indexOf('>', open + 1);
    // Without angle brackets, the text after the colon counts as the address: "FROM:a@b" gives
    // "a@b". The null sender "FROM:<>" gives an empty address.
    if (open < 0 || close < 0)
        return argument.mid(argument.indexOf(':') + 1).trimmed();
    return argument.mid(open + 1, close - open - 1);
}

} // namespace

SmtpSink::SmtpSink()
    : SmtpSink(Options{})
{
}

SmtpSink::SmtpSink(Options options)
    : m_options(std::move(options))
{
}

// Waits for the thread, which uses this object's members until it ends; its loops look at m_stop
// once per slice.
SmtpSink::~SmtpSink()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

bool SmtpSink::start()
{
    // Repeated calls report the outcome of the first start.
    if (m_thread)
        return m_port != 0;
    if ((m_options.implicitTls || m_options.offerStartTls) && !TestCertificate::instance().ok()) {
        note(TestCertificate::instance().error());
        return false;
    }
    // Captured by reference from this stack frame, so start() may not return before the thread has
    // released it. The release follows the assignment of m_port, which makes the port visible
    // here.
    QSemaphore listening;
    m_thread.reset(QThread::create([this, &listening] {
        SslCapableServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            note(QStringLiteral("cannot listen: ") + server.errorString());
            listening.release();
            return;
        }
        m_port = server.serverPort();
        listening.release();
        const QDeadlineTimer deadline(m_options.deadlineMs);
        while (!m_stop.load() && !deadline.hasExpired()) {
            if (!server.hasPendingConnections()) {
                server.waitForNewConnection(kSliceMs);
                continue;
            }
            std::unique_ptr<QSslSocket> socket(static_cast<QSslSocket *>(server.nextPendingConnection()));
            socket->setParent(nullptr);
            // Blocks until this client is done; a second client meanwhile waits in the server's
            // queue.
            serve(*socket);
        }
    }));
    m_thread->start();
    listening.acquire();
    return m_port != 0;
}

void SmtpSink::serve(QSslSocket &socket)
{
    // Each connection gets the full time anew, independent of the deadline that ends the accept
    // loop.
    const QDeadlineTimer deadline(m_options.deadlineMs);
    QByteArray buffer;
    auto alive = [&] { return !m_stop.load() && !deadline.hasExpired(); };
    auto connected = [&] { return socket.state() == QAbstractSocket::ConnectedState; };
    auto pull = [&] { buffer += socket.readAll(); };
    // Takes one line out of buffer and leaves the rest there, so pipelined commands are answered
    // in order. Complete lines are still delivered after the client has closed; false means that
    // nothing more can come.
    auto readLine = [&](QByteArray *line) {
        for (;;) {
            pull();
            const qsizetype end = buffer.indexOf('\n');
            if (end >= 0) {
                *line = buffer.left(end);
                if (line->endsWith('\r'))
                    line->chop(1);
                buffer.remove(0, end + 1);
                return true;
            }
            if (!alive() || !connected())
                return false;
            socket.waitForReadyRead(kSliceMs);
        }
    };
    auto send = [&](const QByteArray &bytes) {
        // Sleeps in slices so that stopping is not held up by a long delay: 120 ms becomes 50, 50
        // and 20.
        for (int waited = 0; waited < m_options.replyDelayMs && alive(); waited += kSliceMs)
            QThread::msleep(qMin(kSliceMs, m_options.replyDelayMs - waited));
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && connected() && alive())
            socket.waitForBytesWritten(kSliceMs);
    };
    auto reply = [&](const QByteArray &line) { send(line + "\r\n"); };
    auto handshake = [&] {
        socket.setSslConfiguration(TestCertificate::instance().serverConfiguration());
        socket.startServerEncryption();
        while (!socket.isEncrypted() && connected() && alive())
            socket.waitForEncrypted(kSliceMs);
        if (!socket.isEncrypted())
            note(QStringLiteral("TLS handshake failed: ") + socket.errorString());
        return socket.isEncrypted();
    };
    auto close = [&] {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState && !socket.waitForDisconnected(1000))
            socket.abort();
    };

    if (m_options.implicitTls && !handshake()) {
        socket.abort();
        return;
    }
    reply(m_options.replies.value("GREETING", "220 sink ready"));

    bool authenticated = false;
    bool haveFrom = false;
    Mail mail;
    QByteArray line;
    while (readLine(&line)) {
        {
            QMutexLocker lock(&m_mutex);
            m_commands.append(line);
        }
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
        // A canned reply replaces the command's whole handling, not just its text. With one set
        // for MAIL, haveFrom stays false and a following RCPT gets 503; with one for DATA, no
        // message body is read. Keys must be in upper case to match verb.
        if (m_options.replies.contains(verb)) {
            reply(m_options.replies.value(verb));
            continue;
        }
        if (verb == "HELO") {
            reply("250 sink");
        } else if (verb == "EHLO") {
            QList<QByteArray> lines{"sink"};
            if (m_options.offerStartTls && !socket.isEncrypted())
                lines.append("STARTTLS");
            if (!m_options.user.isEmpty())
                lines.append("AUTH " + m_options.mechanisms);
            lines.append("8BITMIME");
            QByteArray out;
            // A hyphen after the code announces further lines and a space marks the last, so the
            // answer runs from "250-sink" to "250 8BITMIME".
            for (int i = 0; i < lines.size(); ++i)
                out += "250" + QByteArray(i + 1 < lines.size() ? "-" : " ") + lines.at(i) + "\r\n";
            send(out);
        } else if (verb == "STARTTLS") {
            if (!m_options.offerStartTls || socket.isEncrypted()) {
                reply("502 not available");
                continue;
            }
            reply("220 go ahead");
            if (!handshake()) {
                socket.abort();
                return;
            }
            // The session starts afresh under TLS. Input buffered in clear text is dropped so that
            // it cannot pass for a command sent over the encrypted connection, and the client has
            // to log in again.
            buffer.clear();
            authenticated = false;
            haveFrom = false;
            mail = Mail{};
        } else if (verb == "AUTH") {
            const QList<QByteArray> parts = argument.split(' ');
            const QByteArray mechanism = parts.value(0).toUpper();
            QByteArray user;
            QByteArray password;
            // The client's spelling is upper-cased but the configured list is not, so its entries
            // must be in upper case, separated by single spaces.
            if (m_options.user.isEmpty() || !m_options.mechanisms.split(' ').contains(mechanism)) {
                reply("504 mechanism not available");
                continue;
            }
            if (mechanism == "PLAIN") {
                QByteArray response = parts.value(1);
                // The client may send its response along with the command or wait for the 334
                // prompt. A response read after a prompt does not go through the main loop and so
                // is missing from commands().
                if (response.isEmpty()) {
                    reply("334 ");
                    if (!readLine(&response))
                        break;
                }
                // The decoded form is identity, user and password separated by NUL. "\0bob\0pw"
                // splits into "", "bob" and "pw"; fields that are absent come out empty and fail
                // the comparison below.
                const QList<QByteArray> fields = QByteArray::fromBase64(response).split('\0');
                user = fields.value(1);
                password = fields.value(2);
            } else {
                // Every accepted mechanism other than PLAIN is handled as this two-step exchange,
                // user name first and then password.
                QByteArray response = parts.value(1);
                if (response.isEmpty()) {
                    reply("334 VXNlcm5hbWU6");
                    if (!readLine(&response))
                        break;
                }
                user = QByteArray::fromBase64(response);
                reply("334 UGFzc3dvcmQ6");
                if (!readLine(&response))
                    break;
                password = QByteArray::fromBase64(response);
            }
            authenticated = user == m_options.user && password == m_options.password;
            if (authenticated)
                mail.authenticatedUser = user;
            reply(authenticated ? "235 authenticated" : "535 authentication failed");
        } else if (verb == "MAIL") {
            // A login is demanded only when a user is configured; otherwise mail is accepted from
            // anyone.
            if (!m_options.user.isEmpty() && !authenticated) {
                reply("530 authentication required");
                continue;
            }
            mail.from = bracketed(argument);
            mail.recipients.clear();
            haveFrom = true;
            reply("250 sender ok");
        } else if (verb == "RCPT") {
            if (!haveFrom) {
                reply("503 need MAIL first");
                continue;
            }
            const QByteArray address = bracketed(argument);
            // Refused addresses are not stored. If all were refused, the list is empty and DATA is
            // answered with 554.
            if (m_options.refusedRecipients.contains(address)) {
                reply("550 no such user");
                continue;
            }
            mail.recipients.append(address);
            reply("250 recipient ok");
        } else if (verb == "DATA") {
            if (!haveFrom || mail.recipients.isEmpty()) {
                reply("554 no valid recipients");
                continue;
            }
            reply("354 end with <CRLF>.<CRLF>");
            qsizetype end = -1;
            qsizetype skip = 0;
            for (;;) {
                pull();
                // An empty message has its end mark right at the start of the buffer, with no CR
                // LF before it. Otherwise, for "Hi\r\n.\r\n" the search finds 2, end becomes 4 and
                // skip 7: the stored text keeps its final CR LF and the mark is removed with it.
                if (buffer.startsWith(".\r\n")) {
                    end = 0;
                    skip = 3;
                } else if ((end = buffer.indexOf("\r\n.\r\n")) >= 0) {
                    end += 2;
                    skip = end + 3;
                }
                if (end >= 0 || !alive() || !connected())
                    break;
                socket.waitForReadyRead(kSliceMs);
            }
            if (end < 0) {
                note(QStringLiteral("connection ended inside DATA"));
                break;
            }
            // Stored as sent, so dots doubled by the client at the start of a line are still
            // doubled.
            mail.wireData = buffer.left(end);
            buffer.remove(0, skip);
            mail.overTls = socket.isEncrypted();
            {
                // Stored before the reply, so a client that has seen the answer can rely on
                // mails() containing the message. It is kept even when the canned reply for "." is
                // a refusal.
                QMutexLocker lock(&m_mutex);
                m_mails.append(mail);
            }
            reply(m_options.replies.value(".", "250 queued"));
            // Ready for another message on the same connection. The login stays in force, and
            // mail.authenticatedUser is left in place to mark the next mail too.
            haveFrom = false;
            mail.recipients.clear();
            mail.wireData.clear();
        } else if (verb == "RSET") {
            haveFrom = false;
            mail.recipients.clear();
            reply("250 reset");
        } else if (verb == "NOOP") {
            reply("250 ok");
        } else if (verb == "QUIT") {
            reply("221 bye");
            break;
        } else {
            note(QStringLiteral("unknown command: ") + QString::fromLatin1(line.left(100)));
            reply("500 unknown command");
        }
    }
    // Reached after QUIT and also when the client has gone or time is up; a reply still queued
    // gets up to a second to go out.
    close();
}

// Collects all problems, one per line, rather than keeping only the first.
void SmtpSink::note(const QString &problem)
{
    QMutexLocker lock(&m_mutex);
    if (!m_problems.isEmpty())
        m_problems += QLatin1Char('\n');
    m_problems += problem;
}

QList<SmtpSink::Mail> SmtpSink::mails() const
{
    QMutexLocker lock(&m_mutex);
    return m_mails;
}

QList<QByteArray> SmtpSink::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

QString SmtpSink::problems() const
{
    QMutexLocker lock(&m_mutex);
    return m_problems;
}

} // namespace qv::test
