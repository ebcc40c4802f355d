/*
 * Asks the update server which virus definition files are newer than the local base, then
 * downloads the chosen ones one after another. requestList fetches a text list,
 * ParseVirusUpdateList turns it into offers, and listReady hands them to the caller, who passes
 * the wanted ones to download. Both steps go through fetch, which caps the bytes held for a reply
 * and reports through a callback. During the downloads m_downloads grows by one entry per offer,
 * failed or not, so its size is also the index of the next offer in m_pending.
 */
#include "classify/VirusUpdateService.h"

#include "core/OleDate.h"
#include "core/TLogSession.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace qv::classify {
namespace {

// An offer must be later than the date it is compared with, so without a usable base 2 January
// 2005 is the first date to pass.
const QDate kNeverUpdated(2005, 1, 1);
// What the network layer may buffer ahead of the limit checks below.
constexpr qint64 kReadBufferSize = 64 * 1024;

QUrl serverUrl(const QString &server)
{
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty())
        return {};
    QUrl url = QUrl::fromUserInput(trimmed.contains(QStringLiteral("://"))
                                       ? trimmed
                                       : QStringLiteral("http://") + trimmed);
    url.setPath({});
    return url;
}

// "DD-MM-YYYY" + one separator + count + "-" + size.
std::optional<VirusUpdateOffer> parseOffer(QByteArrayView line)
{
    // Twelve bytes are ten for the date, one separator and at least one more, so first(10) and
    // sliced(11) stay inside the line. "05-03-2006 120-4567" gives 5 March 2006, count 120 and
    // size 4567.
    if (line.size() < 12)
        return std::nullopt;
    const QDate date = QDate::fromString(QString::fromLatin1(line.first(10)), QStringLiteral("dd-MM-yyyy"));
    const QByteArrayView rest = line.sliced(11);
    const qsizetype dash = rest.indexOf('-');
    // A rest that starts with a dash has no count. "120--5" gets past this test but fails below on
    // its size of -5.
    if (!date.isValid() || dash <= 0)
        return std::nullopt;
    bool countOk = false;
    bool sizeOk = false;
    VirusUpdateOffer offer;
    offer.line = line.toByteArray();
    offer.date = date;
    offer.count = rest.first(dash).toInt(&countOk);
    offer.size = rest.sliced(dash + 1).toLongLong(&sizeOk);
    if (!countOk || !sizeOk || offer.count < 0 || offer.size < 0)
        return std::nullopt;
    return offer;
}

} // namespace

std::optional<QList<VirusUpdateOffer>> ParseVirusUpdateList(QByteArrayView answer, QDate localDate)
{
    // The views point into `answer`; parseOffer copies the line, so the offers may outlive it. The
    // loop runs one step past the end to close a last line without a line break, and the empty
    // piece inside "\r\n" is dropped.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= answer.size(); ++i) {
        if (i == answer.size() || answer[i] == '\n' || answer[i] == '\r') {
            if (i > start)
                lines.append(answer.sliced(start, i - start));
            start = i + 1;
        }
    }
    if (lines.isEmpty() || lines.first() != "ok")
        return std::nullopt;
    QList<VirusUpdateOffer> offers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto offer = parseOffer(lines[i]);
        if (offer && offer->date > localDate)
            offers.append(*offer);
    }
    return offers;
}

QDate LocalVirusBaseDate(const QString &path)
{
    const VirusBaseInfo info = ReadVirusBaseInfo(path);
    if (info.header != VirusHeader::Ok)
        return kNeverUpdated;
    return core::oleDateToDate(info.date);
}

VirusUpdateService::VirusUpdateService(const QString &server, const WebProxy &proxy, QObject *parent)
    : QObject(parent)
    , m_base(serverUrl(server))
{
    if (!proxy.host.isEmpty()) {
        QNetworkProxy networkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port);
        if (proxy.authenticate) {
            networkProxy.setUser(proxy.user);
            networkProxy.setPassword(proxy.password);
        }
        m_network.setProxy(networkProxy);
    } else {
        // Set explicitly, because a manager without its own proxy would use the application-wide
        // one.
        m_network.setProxy(QNetworkProxy::NoProxy);
    }
}

QString VirusUpdateService::retrieveErrorText()
{
    return QStringLiteral("Error occured while retriving information from server. Try again later.");
}

QNetworkReply *VirusUpdateService::get(const QString &path)
{
    QUrl url = m_base;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // A server that stops sending ends the reply with an error after this time; otherwise the
    // downloads queued behind it could wait without end.
    request.setTransferTimeout(kTimeoutMs);
    return m_network.get(request);
}

QNetworkReply *VirusUpdateService::fetch(const QString &path, qint64 limit, const QString &overLimit,
                                         std::function<void(const QByteArray &body, const QString &failure)> done)
{
    QNetworkReply *reply = get(path);
    reply->setReadBufferSize(kReadBufferSize);
    struct Received {
        QByteArray body;
        QString failure;
    };
    auto received = std::make_shared<Received>();
    // Aborting finishes the reply at once; the body is dropped.
    const auto refuse = [reply, received, overLimit] {
        // Set before abort, which emits finished while still in the call: the handler would
        // otherwise find no failure and record "the download failed".
        received->failure = overLimit;
        received->body.clear();
        reply->abort();
    };
    const auto take = [reply, received, limit, refuse] {
        if (!received->failure.isEmpty())
            return;
        // Checked before reading, so `body` never exceeds `limit`: with a limit of 100 and 90
        // bytes held, 10 more are taken and 11 refuse the reply.
        if (reply->bytesAvailable() > limit - received->body.size())
            refuse();
        else
            received->body.append(reply->readAll());
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, received, limit, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (received->failure.isEmpty() && length.isValid() && length.toLongLong() > limit)
            refuse();
    });
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [reply, received, take, done = std::move(done)] {
        reply->deleteLater();
        if (received->failure.isEmpty() && reply->error() != QNetworkReply::NoError)
            received->failure = QStringLiteral("the download failed");
        // Picks up bytes still buffered when the reply ended. It can itself refuse them, so the
        // failure is looked at again after it.
        take();
        done(received->failure.isEmpty() ? received->body : QByteArray(), received->failure);
    });
    return reply;
}

void VirusUpdateService::requestList()
{
    if (!hasServer()) {
        Q_EMIT listReady({}, QStringLiteral("No update server is configured."));
        return;
    }
    fetch(QStringLiteral("/spmregfrm00/virupd.php"), kMaxListSize,
          QStringLiteral("the list is longer than %1 bytes").arg(kMaxListSize),
          [this](const QByteArray &answer, const QString &failure) {
              if (!failure.isEmpty())
                  core::logText(QStringLiteral("virus update: %1").arg(failure));
              // After a failure `answer` is empty, which parses to nullopt, so the caller gets the
              // general error text and the cause goes to the log only.
              const auto offers = ParseVirusUpdateList(answer, LocalVirusBaseDate());
              if (!offers)
                  Q_EMIT listReady({}, retrieveErrorText());
              else
                  Q_EMIT listReady(*offers, {});
          });
}

void VirusUpdateService::download(const QList<VirusUpdateOffer> &offers)
{
    // Call this again only after downloadsFinished, since a reply still running would add its
    // result to the new list. With no offers, downloadsFinished is emitted before this returns.
    m_pending = offers;
    m_downloads.clear();
    downloadNext();
}

void VirusUpdateService::downloadNext()
{
    if (m_downloads.size() == m_pending.size()) {
        Q_EMIT downloadsFinished(m_downloads);
        return;
    }
    const int index = static_cast<int>(m_downloads.size());
    const VirusUpdateOffer &offer = m_pending[index];
    if (offer.size > kMaxUpdateFileSize) {
        // Not requested at all. Reported later, like every download, so
        // that the caller is waiting for it.
        const QString failure = QStringLiteral("the list gives it %1 bytes, more than the %2 an update may take")
                                    .arg(offer.size)
                                    .arg(kMaxUpdateFileSize);
        QMetaObject::invokeMethod(this, [this, failure] { finishDownload({}, failure); }, Qt::QueuedConnection);
        return;
    }
    QNetworkReply *reply =
        fetch(QStringLiteral("/virlist/") + QString::fromLatin1(offer.line), offer.size,
              QStringLiteral("the server sent more than the %1 bytes the list gives for it").arg(offer.size),
              [this](const QByteArray &file, const QString &failure) { finishDownload(file, failure); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, index](qint64 received, qint64 total) { Q_EMIT downloadProgress(index, received, total); });
}

void VirusUpdateService::finishDownload(const QByteArray &file, const QString &failure)
{
    // Appended first, since downloadNext takes the next index from the size of this list.
    m_downloads.append({file, failure});
    downloadNext();
}

} // namespace qv::classify
