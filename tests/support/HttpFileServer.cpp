/*
 * Answers HTTP requests from the event loop of the object's thread. A new connection is wired to
 * serve(), which gathers bytes until the blank line that ends the headers, logs the request, then
 * picks an answer by path. Stored bodies go out in one write, while sendGenerated() feeds zero
 * bytes chunk by chunk as the socket drains. m_mutex guards the log of paths and headers; the two
 * file maps and the byte counter are used without it.
 */
#include "support/HttpFileServer.h"

#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace qv::test {

HttpFileServer::HttpFileServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool HttpFileServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString HttpFileServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void HttpFileServer::setFile(const QString &path, const QByteArray &body)
{
    m_files.insert(path, body);
}

void HttpFileServer::setGeneratedFile(const QString &path, qint64 size)
{
    m_generated.insert(path, size);
}

qint64 HttpFileServer::generatedBytesSent() const
{
    return m_generatedSent;
}

QStringList HttpFileServer::requestedPaths() const
{
    QMutexLocker lock(&m_mutex);
    return m_paths;
}

QList<QByteArray> HttpFileServer::requestHeaders() const
{
    QMutexLocker lock(&m_mutex);
    return m_headers;
}

void HttpFileServer::serve(QTcpSocket *socket)
{
    // A request may arrive in several pieces. The unfinished part is kept as a property of its own
    // socket, so parallel connections do not mix.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("request", request);
        return;
    }
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    QString path;
    if (requestLine.size() >= 2) {
        QUrl url(QString::fromLatin1(requestLine[1]));
        path = url.path(QUrl::FullyDecoded); // absolute-form URLs come through a proxy
    }
    {
        QMutexLocker lock(&m_mutex);
        m_paths.append(path);
        m_headers.append(request.left(end));
    }
    // Generated files are looked up first, so they win over a stored body with the same path.
    if (const auto generated = m_generated.constFind(path); generated != m_generated.constEnd()) {
        sendGenerated(socket, *generated);
        return;
    }
    const auto it = m_files.constFind(path);
    QByteArray answer;
    if (it == m_files.constEnd()) {
        answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
        answer = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                 + QByteArray::number(it->size()) + "\r\nConnection: close\r\n\r\n" + *it;
    }
    socket->write(answer);
    socket->disconnectFromHost();
}

void HttpFileServer::sendGenerated(QTcpSocket *socket, qint64 size)
{
    static constexpr qint64 kChunk = 64 * 1024;
    socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
    // Shared, because the connected slot and the direct call below use separate copies of the
    // lambda but must count down together.
    auto remaining = std::make_shared<qint64>(size);
    const auto next = [this, socket, remaining] {
        // One chunk waiting at a time: a client that stops reading (or
        // closes) stops the answer.
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            return;
        if (*remaining == 0) {
            socket->disconnectFromHost();
            return;
        }
        // A size of 150000 goes out as 65536, 65536 and 18928 bytes; the following call finds 0
        // left and closes, which is what marks the end of the body for the client.
        const qint64 chunk = std::min(kChunk, *remaining);
        socket->write(QByteArray(chunk, '\0'));
        *remaining -= chunk;
        m_generatedSent += chunk;
    };
    connect(socket, &QTcpSocket::bytesWritten, this, next);
    next();
}

} // namespace qv::test
