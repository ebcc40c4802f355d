#include "ui/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::ui {
namespace {

// How long a second start waits between attempts to reach a first instance
// that holds the claim but does not listen yet.
constexpr int kRetryMs = 50;

// A real folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString claimFile()
{
    const QString folder = SingleInstance::runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + SingleInstance::kBaseName + QStringLiteral(".lock");
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    // The socket goes before the claim: once the claim is free, a new
    // instance may already be listening under the same name.
    delete m_server;
    if (m_claim >= 0)
        ::close(m_claim);
}

QString SingleInstance::runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString own = QDir::tempPath() + QStringLiteral("/quorvex-") + QString::number(::getuid());
    // Fails harmlessly when it exists; the check below decides.
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}

QString SingleInstance::serverName()
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kBaseName;
}

bool SingleInstance::claim()
{
    if (m_claim >= 0)
        return true;
    const QString path = claimFile();
    if (path.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_claim = fd;
    return true;
}

bool SingleInstance::anotherRuns(int timeoutMs)
{
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    const bool up = socket.waitForConnected(timeoutMs);
    socket.abort();
    return up;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    const QString name = serverName();
    if (name.isEmpty()) {
        std::fputs("quorvex: no private runtime folder (XDG_RUNTIME_DIR, or one of this user in the temporary "
                   "folder): a second start cannot be told apart from this one.\n",
                   stderr);
        return true;
    }
    if (!claim())
        return false;
    // Whatever is left under the name belongs to an instance that has ended:
    // the claim shows that nobody else serves it.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        std::fprintf(stderr, "quorvex: cannot listen on %s: %s\n", QFile::encodeName(name).constData(),
                     m_server->errorString().toLocal8Bit().constData());
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::takeConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            // A request is one short line; anything longer is not ours.
            if (!guard->canReadLine()) {
                if (guard->bytesAvailable() > 64)
                    guard->abort();
                return;
            }
            const QByteArray line = guard->readLine(64);
            if (line == kShowYourself) {
                guard->write("1");
                guard->flush();
                Q_EMIT showRequested();
            } else {
                guard->write("0");
                guard->flush();
            }
            guard->disconnectFromServer();
        });
    }
}

bool SingleInstance::notifyRunning(int timeoutMs)
{
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        // The first instance holds the claim but may not listen yet.
        if (deadline.hasExpired())
            return false;
        socket.abort();
        QThread::msleep(kRetryMs);
    }
    socket.write(kShowYourself.data(), kShowYourself.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    if (!socket.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    return socket.read(1) == "1";
}

} // namespace qv::ui
