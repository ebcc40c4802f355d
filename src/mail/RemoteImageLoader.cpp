/*
 * Downloads pictures over one network manager and reports each outcome by signal. request starts a
 * transfer and ties its limits to the reply's signals. m_replies holds the transfers that still
 * owe an outcome; finish and abortWith take a reply out of it before they emit, so a transfer
 * reports at most once. cancelAll empties it without emitting.
 */
#include "mail/RemoteImageLoader.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace qv::mail {
namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

} // namespace

RemoteImageLoader::RemoteImageLoader(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    // No proxy from the environment: the pictures go straight to their
    // server or nowhere.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

RemoteImageLoader::~RemoteImageLoader()
{
    cancelAll();
}

void RemoteImageLoader::setLimits(qint64 maxBytes, int timeoutMs)
{
    m_maxBytes = maxBytes;
    m_timeoutMs = timeoutMs;
}

void RemoteImageLoader::request(const QUrl &url)
{
    if (!isWebScheme(url) || url.host().isEmpty() || m_requests >= kMaxRequests)
        return;
    for (const QUrl &running : std::as_const(m_replies))
        if (running == url)
            return;
    // Counts transfers started, not those running: a finished one gives nothing back until
    // cancelAll.
    ++m_requests;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Each redirect waits for redirectAllowed, which the handler below emits after checking the
    // target's scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply *reply = m_manager->get(request);
    m_replies.insert(reply, url);
    // The whole transfer, redirects included: a transfer timeout would
    // start again with every byte, and a server sending one now and then
    // would hold the request for as long as it likes.
    QTimer::singleShot(m_timeoutMs, reply, [this, reply] { abortWith(reply, QStringLiteral("timed out")); });
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        if (isWebScheme(target))
            Q_EMIT reply->redirectAllowed();
        else
            abortWith(reply, QStringLiteral("redirect to another scheme"));
    });
    // Refuses an oversized picture before its body arrives. A server may leave the length out, so
    // the received bytes are checked as well.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBytes)
            abortWith(reply, QStringLiteral("picture too large"));
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > m_maxBytes)
            abortWith(reply, QStringLiteral("picture too large"));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void RemoteImageLoader::abortWith(QNetworkReply *reply, const QString &reason)
{
    const auto it = m_replies.find(reply);
    if (it == m_replies.end())
        return;
    const QUrl url = it.value();
    m_replies.erase(it);
    // Must come before abort, which makes the reply emit finished and would lead back into finish.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    Q_EMIT failed(url, reason);
}

void RemoteImageLoader::finish(QNetworkReply *reply)
{
    const auto it = m_replies.find(reply);
    if (it == m_replies.end())
        return;
    if (reply->error() != QNetworkReply::NoError) {
        abortWith(reply, reply->errorString());
        return;
    }
    const QUrl url = it.value();
    m_replies.erase(it);
    // One byte beyond the limit is enough to tell an oversized picture from one of exactly
    // m_maxBytes, without reading the rest.
    const QByteArray data = reply->read(m_maxBytes + 1);
    reply->deleteLater();
    if (data.size() > m_maxBytes) {
        Q_EMIT failed(url, QStringLiteral("picture too large"));
        return;
    }
    Q_EMIT loaded(url, data);
}

void RemoteImageLoader::cancelAll()
{
    // The keys are copied because the map is emptied before the replies are aborted.
    const QList<QNetworkReply *> replies = m_replies.keys();
    m_replies.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_requests = 0;
}

} // namespace qv::mail
