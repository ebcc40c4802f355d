/*
 * Carries a command from a short-lived process to a running serve over a local socket and brings
 * the result back. On the serving side listen opens the socket, accept checks each new connection
 * and gives it a deadline, and readRequest waits for a whole request, calls the handler and
 * replies. On the other side forwardToServe connects, sends the command and blocks until the reply
 * is complete. Both directions share frame and announcedSize, so a change to the framing has to
 * keep the two in step.
 */
#include "cli/ServeChannel.h"

#include "cli/CliMailState.h"
#include "core/DataDir.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace qv::cli {
namespace {

constexpr qsizetype kHeaderSize = 4;
// A command line's arguments; anything longer is not a request.
constexpr qsizetype kMaxRequest = 64 * 1024;
// A connection must have sent its whole request by then.
constexpr int kRequestTimeMs = 10000;
// serve claims the data directory a moment before it listens.
constexpr int kConnectWaitMs = 5000;
constexpr int kConnectAttemptMs = 1000;
constexpr int kConnectPauseMs = 100;

QByteArray frame(const QJsonObject &object)
{
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray out(kHeaderSize, Qt::Uninitialized);
    // The length counts the body only, not these four bytes: a 300-byte body gets the header 00 00
    // 01 2C.
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

// The body's length when `data` starts with a frame header; -1 before that.
qint64 announcedSize(QByteArrayView data)
{
    if (data.size() < kHeaderSize)
        return -1;
    // Widened to 64 bits so that the largest header, 4294967295, stays positive and cannot be
    // confused with -1.
    return qint64(qFromBigEndian<quint32>(data.data()));
}

bool peerIsThisUser(const QLocalSocket &socket)
{
    // The kernel supplies these credentials, not the client. A failed query counts as a foreign
    // user.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
           && credentials.uid == ::geteuid();
}

void drop(QLocalSocket *socket)
{
    // abort closes at once and discards unsent data. The object itself must outlive this call,
    // because drop also runs inside the socket's own signals and its child timer's.
    socket->abort();
    socket->deleteLater();
}

} // namespace

ServeChannel::ServeChannel(Handler handler)
    : m_handler(std::move(handler)), m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, [this] { accept(); });
}

ServeChannel::~ServeChannel() = default;

QString ServeChannel::socketPath()
{
    return core::DataDir::file(QStringLiteral("serve.sock"));
}

bool ServeChannel::listen(QString *error)
{
    const QString path = socketPath();
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    if (error)
        *error = QStringLiteral("cannot open the command socket %1: %2").arg(path, m_server->errorString());
    return false;
}

void ServeChannel::accept()
{
    // One signal may stand for several waiting connections, so the queue is drained until it
    // returns null.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            drop(socket);
            continue;
        }
        // The largest accepted request, 4 + 65536 bytes, must fit whole: readRequest consumes
        // nothing until all of it is buffered, so a smaller buffer would never fill up to a full
        // request.
        socket->setReadBufferSize(kHeaderSize + kMaxRequest);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readRequest(socket); });
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { drop(socket); });
        deadline->start(kRequestTimeMs);
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // looked at now.
        readRequest(socket);
    }
}

void ServeChannel::readRequest(QLocalSocket *socket)
{
    char header[kHeaderSize];
    // Peeking leaves the header in the buffer, so each later readyRead can start again from the
    // beginning and no progress has to be stored.
    if (socket->peek(header, kHeaderSize) < kHeaderSize)
        return;
    const qint64 size = announcedSize(QByteArrayView(header, kHeaderSize));
    if (size > kMaxRequest) {
        drop(socket);
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + size)
        return;
    // One request per connection.
    disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
    // The handler may run an event loop for a long time, and the deadline would otherwise fire
    // there and drop the socket before the answer is written.
    delete socket->findChild<QTimer *>();
    socket->skip(kHeaderSize);
    // Malformed JSON gives an empty object, which then fails the check for a command name and is
    // answered with kUsage.
    const QJsonObject request = QJsonDocument::fromJson(socket->read(size)).object();

    QString out;
    QString err;
    int code = kUsage;
    {
        // The streams end with this block, before the reply is built from the two strings.
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const QJsonValue args = request.value(QLatin1String("args"));
        const QString name = request.value(QLatin1String("command")).toString();
        if (name.isEmpty() || !args.isArray()) {
            errStream << "serve: not a command request" << Qt::endl;
        } else {
            QStringList list;
            for (const QJsonValue &arg : args.toArray())
                list.append(arg.toString());
            Context ctx(list, request.value(QLatin1String("json")).toBool(), outStream, errStream);
            code = m_handler(name, ctx);
        }
    }
    socket->write(frame(QJsonObject{{QStringLiteral("exit"), code},
                                    {QStringLiteral("out"), out},
                                    {QStringLiteral("err"), err}}));
    // Closes only after the pending answer has been written; the disconnected signal then deletes
    // the socket.
    socket->disconnectFromServer();
}

std::optional<int> forwardToServe(Context &ctx, const QString &name)
{
    if (!CliMailState::serveRunning())
        return std::nullopt;
    const QString path = ServeChannel::socketPath();
    QLocalSocket socket;
    const QDeadlineTimer connectDeadline(kConnectWaitMs);
    for (;;) {
        socket.connectToServer(path);
        // An attempt that fails at once costs only the pause, so a serve that is still starting is
        // tried many times before the deadline.
        if (socket.waitForConnected(kConnectAttemptMs))
            break;
        // serve has stopped meanwhile: the files are the command's again.
        if (!CliMailState::serveRunning())
            return std::nullopt;
        if (connectDeadline.hasExpired()) {
            return ctx.fail(QStringLiteral("serve is running on this data directory and owns the pending messages, "
                                           "but it does not answer on %1 (%2); try again, or stop serve first")
                                .arg(path, socket.errorString()));
        }
        QThread::msleep(kConnectPauseMs);
    }
    socket.write(frame(QJsonObject{{QStringLiteral("command"), name},
                                   {QStringLiteral("args"), QJsonArray::fromStringList(ctx.args())},
                                   {QStringLiteral("json"), ctx.json()}}));
    socket.flush();
    // Cleared only once the request holds a copy. The nullopt returns above leave the arguments
    // intact for the command to use itself.
    ctx.args().clear();

    // serve may be in the middle of a processing pass: the answer is waited
    // for as long as the connection lasts.
    QByteArray answer;
    for (;;) {
        answer += socket.readAll();
        const qint64 size = announcedSize(answer);
        // Without the test for -1, three bytes would pass as a complete answer, since 4 - 1 is 3.
        if (size >= 0 && answer.size() >= kHeaderSize + size)
            break;
        if (socket.state() != QLocalSocket::ConnectedState || !socket.waitForReadyRead(-1)) {
            // The last bytes can arrive together with the close, so the buffer is read once more
            // before giving up.
            answer += socket.readAll();
            const qint64 last = announcedSize(answer);
            if (last >= 0 && answer.size() >= kHeaderSize + last)
                break;
            return ctx.fail(QStringLiteral("serve closed the connection without answering"));
        }
    }
    const QJsonObject reply =
        QJsonDocument::fromJson(answer.mid(kHeaderSize, announcedSize(answer))).object();
    ctx.out() << reply.value(QLatin1String("out")).toString();
    ctx.err() << reply.value(QLatin1String("err")).toString();
    // A reply without a numeric exit code counts as a failure.
    return reply.value(QLatin1String("exit")).toInt(kFailed);
}

} // namespace qv::cli
