#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>

namespace qv::test {

// A minimal HTTP/1.x server on 127.0.0.1 (port 0) that answers GET requests
// from a map of path -> body and 404 otherwise, closing each connection after
// the answer. Lives in the thread that creates it (needs its event loop).
class HttpFileServer : public QObject
{
    Q_OBJECT

public:
    explicit HttpFileServer(QObject *parent = nullptr);
    bool start();
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    // `path` is the decoded request path ("/virlist/15-03-2005 3-100").
    void setFile(const QString &path, const QByteArray &body);
    // Answers `path` with `size` zero bytes, written only as the client takes
    // them in and without a Content-Length (the client learns the size by
    // counting), so a test can offer far more than it holds in memory.
    void setGeneratedFile(const QString &path, qint64 size);
    // Body bytes the generated answers have handed to their sockets so far.
    qint64 generatedBytesSent() const;
    // Request lines received, decoded paths, and each request's raw header block.
    QStringList requestedPaths() const;
    QList<QByteArray> requestHeaders() const;

private:
    void serve(QTcpSocket *socket);
    void sendGenerated(QTcpSocket *socket, qint64 size);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
    QHash<QString, qint64> m_generated;
    qint64 m_generatedSent = 0;
    mutable QMutex m_mutex;
    QStringList m_paths;
    QList<QByteArray> m_headers;
};

} // namespace qv::test
