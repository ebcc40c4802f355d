/*
 * Plays text scripts against a client, one connection per script, in a worker thread that uses
 * blocking socket calls instead of an event loop. start() checks the scripts, launches the thread
 * and waits until the port is known; the thread then accepts a connection, hands it to a Runner
 * and moves on to the next script unless a failure was recorded. The waits are cut into short
 * slices so that m_stop and the deadline are noticed soon. The first failure and the received
 * bytes are shared with the caller's thread under m_mutex, while the stop flag and connection
 * count are atomic.
 */
#include "support/ScriptedServer.h"

#include "support/TestCertificate.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

namespace qv::test {

namespace {

constexpr int kSliceMs = 50; // how often blocking waits look at stop/deadline

// Hands every accepted connection over as a QSslSocket, so that a script can
// start TLS at any step.
class SslCapableServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent until the socket is taken from the queue, so connections that
        // are never played are deleted along with it.
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// One parsed script line. kind is the step's letter, except that "C~" is stored as '~' to tell it
// from a plain 'C'; lineNumber counts from 1 and appears in failure texts.
struct Step {
    char kind = 0; // 'S', 'C', '~', 'R', 'P', 'X', 'W', 'T'
    QByteArray text;
    int lineNumber = 0;
};

// Returns an empty list both for a script without steps and for one that cannot be read, so the
// caller must look at *error to tell them apart.
QList<Step> parseScript(const QByteArray &script, QString *error)
{
    QList<Step> steps;
    const QList<QByteArray> lines = script.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        int start = 0;
        while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t'))
            ++start;
        // Only leading blanks are dropped. Trailing ones stay part of the step: "S: hi " sends the
        // space too.
        line = line.mid(start);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        Step step;
        step.lineNumber = i + 1;
        // These two steps take no argument and must fill the whole line; "X:" falls through to the
        // checks below and is refused as an unknown step.
        if (line == "X" || line == "T") {
            step.kind = line.at(0);
            steps.append(step);
            continue;
        }
        if (line.size() < 2 || (line.at(1) != ':' && line.at(1) != '~')) {
            *error = QStringLiteral("script line %1: cannot read \"%2\"")
                         .arg(i + 1)
                         .arg(QString::fromLatin1(line));
            return {};
        }
        step.kind = line.at(1) == '~' ? '~' : line.at(0);
        if (line.at(1) == '~' && line.at(0) != 'C') {
            *error = QStringLiteral("script line %1: only C~ takes a pattern").arg(i + 1);
            return {};
        }
        if (!QByteArray("SCRPW~").contains(step.kind)) {
            *error = QStringLiteral("script line %1: unknown step").arg(i + 1);
            return {};
        }
        step.text = line.mid(2);
        // Just one space after the mark is a separator. "S:  a" with two spaces sends " a", so a
        // script can express text that begins with a blank.
        if (step.text.startsWith(' '))
            step.text.remove(0, 1);
        steps.append(step);
    }
    return steps;
}

// Makes bytes readable in failure texts: CR LF becomes \r\n and the byte 0xE9 becomes \xe9.
// Backslashes are not doubled, so the result is for reading, not for feeding back to unescape().
QString printable(const QByteArray &bytes)
{
    QString text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            text += QStringLiteral("\\r");
        else if (c == '\n')
            text += QStringLiteral("\\n");
        else if (u < 0x20 || u >= 0x7f)
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            text += QLatin1Char(c);
    }
    return text;
}

} // namespace

// Plays one script on one accepted connection, in the server's thread.
class ScriptedServer::Runner
{
public:
    Runner(ScriptedServer &owner, QSslSocket &socket, const QDeadlineTimer &deadline)
        : m_owner(owner), m_socket(socket), m_deadline(deadline) {}

    // Ends early when playStep() returns false, which means either a failure, already recorded and
    // closed, or an X step. The caller tells the two apart by failure().
    void play(const QList<Step> &steps, bool implicitTls)
    {
        if (implicitTls && !startTls(0))
            return;
        for (const Step &step : steps) {
            if (!playStep(step))
                return;
        }
        // Whatever the client still sends before we close is recorded.
        pull();
        close();
    }

private:
    bool stopped() const { return m_owner.m_stop.load() || m_deadline.hasExpired(); }

    void failAt(const Step &step, const QString &text)
    {
        m_owner.fail(QStringLiteral("script line %1: %2").arg(step.lineNumber).arg(text));
        close();
    }

    // Moves what the socket holds into m_buffer for matching and also into the owner's record.
    // Bytes are therefore recorded even if no C step ever consumes them.
    void pull()
    {
        const QByteArray bytes = m_socket.readAll();
        if (!bytes.isEmpty()) {
            m_buffer += bytes;
            m_owner.appendReceived(bytes);
        }
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Blocks until a complete line is buffered; false when the client closed
    // first, or at stop/deadline (*why says which).
    bool readLine(QByteArray *line, QString *why)
    {
        for (;;) {
            pull();
            // Buffered lines are served before the stop and connection checks, so a client that
            // sends its last line and closes at once still has that line matched.
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                *line = m_buffer.left(end);
                if (line->endsWith('\r'))
                    line->chop(1);
                m_buffer.remove(0, end + 1);
                return true;
            }
            if (stopped()) {
                *why = QStringLiteral("deadline reached");
                return false;
            }
            if (!connected()) {
                *why = m_buffer.isEmpty()
                           ? QStringLiteral("client closed the connection")
                           : QStringLiteral("client closed after \"%1\"").arg(printable(m_buffer));
                return false;
            }
            // The result is ignored: data, a timeout and a disconnect are all sorted out by the
            // checks at the top of the next round.
            m_socket.waitForReadyRead(kSliceMs);
        }
    }

    // True once the socket's own write buffer is empty. That means the system has taken the bytes,
    // not that the client has read them.
    bool send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && connected() && !stopped())
            m_socket.waitForBytesWritten(kSliceMs);
        return m_socket.bytesToWrite() == 0;
    }

    bool startTls(int lineNumber)
    {
        m_socket.setSslConfiguration(TestCertificate::instance().serverConfiguration());
        m_socket.startServerEncryption();
        // isEncrypted() decides, not the result of the wait, since a wait that runs out after one
        // slice only means that the handshake needs more time.
        while (!m_socket.isEncrypted() && connected() && !stopped())
            m_socket.waitForEncrypted(kSliceMs);
        if (m_socket.isEncrypted())
            return true;
        QString reason = m_socket.errorString();
        for (const QSslError &e : m_socket.sslHandshakeErrors())
            reason += QStringLiteral("; ") + e.errorString();
        m_owner.fail(QStringLiteral("script line %1: TLS handshake failed: %2").arg(lineNumber).arg(reason));
        close();
        return false;
    }

    void close()
    {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return;
        // This lets pending output drain before closing. The state is checked again because the
        // socket may already be unconnected by then, and waiting for a disconnect makes sense only
        // while one is under way; after one second without it the connection is dropped.
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState && !m_socket.waitForDisconnected(1000))
            m_socket.abort();
    }

    // Returns true to go on with the next step. On a mismatch or a failed send it goes through
    // failAt(), which records the reason before closing the socket.
    bool playStep(const Step &step)
    {
        if (stopped()) {
            failAt(step, QStringLiteral("deadline reached"));
            return false;
        }
        switch (step.kind) {
        case 'S':
            if (!send(step.text + "\r\n")) {
                failAt(step, QStringLiteral("cannot send: %1").arg(m_socket.errorString()));
                return false;
            }
            return true;
        case 'R':
            if (!send(ScriptedServer::unescape(step.text))) {
                failAt(step, QStringLiteral("cannot send: %1").arg(m_socket.errorString()));
                return false;
            }
            return true;
        case 'C':
        case '~': {
            QByteArray line;
            QString why;
            if (!readLine(&line, &why)) {
                failAt(step, QStringLiteral("expected \"%1\", but %2").arg(printable(step.text), why));
                return false;
            }
            // A C step compares the whole line byte for byte. For a pattern, the group keeps the
            // anchors around all alternatives: "A|B" becomes ^(?:A|B)$, whereas ^A|B$ would also
            // accept "Axyz". Latin-1 maps every byte to one character, so no input fails to
            // decode.
            const bool matches = step.kind == 'C'
                                     ? line == step.text
                                     : QRegularExpression(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(step.text)))
                                           .match(QString::fromLatin1(line))
                                           .hasMatch();
            if (!matches) {
                failAt(step, QStringLiteral("expected \"%1\", got \"%2\"").arg(printable(step.text), printable(line)));
                return false;
            }
            return true;
        }
        case 'P': {
            QElapsedTimer timer;
            timer.start();
            // Text that is not a number gives 0, which makes the pause end at once.
            const int ms = step.text.trimmed().toInt();
            while (timer.elapsed() < ms && !stopped())
                QThread::msleep(qMin<qint64>(kSliceMs, ms - timer.elapsed()));
            return true;
        }
        case 'W': {
            QElapsedTimer timer;
            timer.start();
            const int ms = step.text.trimmed().toInt();
            // Reading goes on during the wait, so late client data is recorded. A client that is
            // still connected after ms is not a failure; the script simply continues.
            while (connected() && timer.elapsed() < ms && !stopped()) {
                m_socket.waitForReadyRead(kSliceMs);
                pull();
            }
            pull();
            return true;
        }
        // Returning false skips the remaining steps, but failure() stays empty, so the next script
        // still gets its connection.
        case 'X':
            pull();
            close();
            return false; // the connection is over; not a failure
        case 'T':
            return startTls(step.lineNumber);
        default:
            failAt(step, QStringLiteral("unknown step"));
            return false;
        }
    }

    ScriptedServer &m_owner;
    QSslSocket &m_socket;
    QDeadlineTimer m_deadline;
    QByteArray m_buffer;
};

ScriptedServer::ScriptedServer(const QByteArray &script)
    : ScriptedServer(QList<QByteArray>{script}, Options{})
{
}

ScriptedServer::ScriptedServer(const QByteArray &script, Options options)
    : ScriptedServer(QList<QByteArray>{script}, options)
{
}

ScriptedServer::ScriptedServer(const QList<QByteArray> &scripts, Options options)
    : m_scripts(scripts), m_options(options)
{
}

// The thread works on this object's members, so it must have ended before they are destroyed. It
// sees m_stop within about one slice, or after up to a second if it is closing a connection.
ScriptedServer::~ScriptedServer()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

bool ScriptedServer::start()
{
    // A second call starts nothing and repeats the result of the first.
    if (m_thread)
        return m_port != 0;
    bool needsTls = m_options.implicitTls;
    // Parsed here only to find syntax errors and T steps before a thread exists; the steps are
    // parsed again in the thread when their turn comes. After an error m_thread is still null, so
    // waitForFinished() returns true at once.
    for (const QByteArray &script : m_scripts) {
        QString error;
        const QList<Step> steps = parseScript(script, &error);
        if (!error.isEmpty()) {
            fail(error);
            return false;
        }
        for (const Step &step : steps)
            needsTls = needsTls || step.kind == 'T';
    }
    if (needsTls && !TestCertificate::instance().ok()) {
        fail(TestCertificate::instance().error());
        return false;
    }

    // Lives on this stack frame and is captured by reference, which works because start() blocks
    // until release() and the thread does not use it later. Both the failure and the success path
    // must release it, or start() would hang.
    QSemaphore listening;
    m_thread.reset(QThread::create([this, &listening] {
        // One deadline covers the whole run: time used by the first script is missing for the
        // later ones.
        const QDeadlineTimer deadline(m_options.deadlineMs);
        SslCapableServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            fail(QStringLiteral("cannot listen: ") + server.errorString());
            listening.release();
            return;
        }
        // Set before the release, so that the caller reads the finished value after acquire().
        m_port = server.serverPort();
        listening.release();
        for (const QByteArray &script : std::as_const(m_scripts)) {
            QString error;
            const QList<Step> steps = parseScript(script, &error);
            while (!server.hasPendingConnections() && !m_stop.load() && !deadline.hasExpired())
                server.waitForNewConnection(kSliceMs);
            if (!server.hasPendingConnections()) {
                // Being stopped by the destructor while waiting for a client is normal and is not
                // reported; running into the deadline is.
                if (!m_stop.load())
                    fail(QStringLiteral("no connection from the client before the deadline"));
                return;
            }
            std::unique_ptr<QSslSocket> socket(static_cast<QSslSocket *>(server.nextPendingConnection()));
            // Detached from the server so that the unique_ptr is the sole owner. The cast above
            // holds because SslCapableServer queues nothing but QSslSocket objects.
            socket->setParent(nullptr);
            ++m_connections;
            Runner runner(*this, *socket, deadline);
            runner.play(steps, m_options.implicitTls);
            // After a failure the remaining scripts are not played, since the client's state no
            // longer fits them.
            if (!failure().isEmpty())
                return;
        }
    }));
    m_thread->start();
    listening.acquire();
    return m_port != 0;
}

bool ScriptedServer::waitForFinished(int ms)
{
    if (!m_thread)
        return true;
    return m_thread->wait(QDeadlineTimer(ms));
}

// Keeps the first message only, so that errors following from it do not hide the cause.
void ScriptedServer::fail(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure.isEmpty())
        m_failure = text;
}

QString ScriptedServer::failure() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

void ScriptedServer::appendReceived(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    m_received += bytes;
}

QByteArray ScriptedServer::receivedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QList<QByteArray> ScriptedServer::receivedLines() const
{
    const QByteArray bytes = receivedBytes();
    QList<QByteArray> lines;
    qsizetype start = 0;
    // "a\r\nb" gives "a" and "b". When the data ends in LF, start reaches the size and no empty
    // last line is added.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

// Unknown escapes and a lone backslash at the end are copied unchanged, so no script byte is lost.
QByteArray ScriptedServer::unescape(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text.at(++i);
        switch (next) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x':
            // Both hex digits must be present. For "\x41", i is 1 at the 'x' and 3 is below the
            // size 4, so 'A' is added and i skips the digits. For "\xZZ" the two characters \x are
            // written back and the Z's follow as ordinary text.
            if (i + 2 < text.size()) {
                bool ok = false;
                const int value = text.mid(i + 1, 2).toInt(&ok, 16);
                if (ok) {
                    out += static_cast<char>(value);
                    i += 2;
                    break;
                }
            }
            out += "\\x";
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

} // namespace qv::test
