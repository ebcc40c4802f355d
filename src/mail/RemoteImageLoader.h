#pragma once

#include <QHash>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace qv::mail {

// Fetches the remote pictures of one shown message, only when the user
// allows remote pictures. Every request is bounded (size, time, redirects),
// carries no cookies, never follows a redirect to a scheme other than http
// or https, and is cancelled with the message it belongs to. Lives on the
// user-interface thread (QNetworkAccessManager's event-driven replies).
class RemoteImageLoader : public QObject
{
    Q_OBJECT
public:
    // A picture larger than this is cut off (a mail picture is rarely
    // above a few hundred KiB; the bound keeps a hostile server from
    // filling memory).
    static constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;
    // The whole transfer of one picture.
    static constexpr int kDefaultTimeoutMs = 15000;
    static constexpr int kMaxRedirects = 3;
    // Requests per message: a message naming thousands of pictures does not
    // open thousands of connections.
    static constexpr int kMaxRequests = 64;

    explicit RemoteImageLoader(QObject *parent = nullptr);
    ~RemoteImageLoader() override;

    // For the requests started from now on: the bytes of one picture and
    // the milliseconds its whole transfer may take.
    void setLimits(qint64 maxBytes, int timeoutMs);
    // Starts fetching `url` (http or https only) unless it is already being
    // fetched or the request budget of this message is spent.
    void request(const QUrl &url);
    // Aborts every running request and resets the budget (a new message).
    void cancelAll();
    int running() const { return int(m_replies.size()); }

Q_SIGNALS:
    void loaded(const QUrl &url, const QByteArray &data);
    void failed(const QUrl &url, const QString &reason);

private:
    void finish(QNetworkReply *reply);
    void abortWith(QNetworkReply *reply, const QString &reason);

    QNetworkAccessManager *m_manager;
    QHash<QNetworkReply *, QUrl> m_replies;
    qint64 m_maxBytes = kDefaultMaxBytes;
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_requests = 0;
};

} // namespace qv::mail
