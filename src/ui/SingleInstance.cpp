#include "ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace qv::ui {

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QString::number(::getuid());
    // Keep the name a plain socket file name whatever the user name holds.
    QString safe;
    for (const QChar c : user)
        safe += c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return QString(kBaseName) + QLatin1Char('-') + safe;
}

bool SingleInstance::anotherRuns(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    const bool up = socket.waitForConnected(timeoutMs);
    socket.abort();
    return up;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    if (anotherRuns())
        return false;
    m_server = new QLocalServer(this);
    // Only this user may talk to the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName())) {
        // A socket file left by an instance that ended without cleaning up.
        QLocalServer::removeServer(serverName());
        if (!m_server->listen(serverName()))
            return false;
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
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowYourself.data(), kShowYourself.size());
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    return socket.read(1) == "1";
}

} // namespace qv::ui
