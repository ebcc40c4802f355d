#include "classify/VirusUpdateService.h"

#include "core/OleDate.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace qv::classify {
namespace {

const QDate kNeverUpdated(2005, 1, 1);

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
    if (line.size() < 12)
        return std::nullopt;
    const QDate date = QDate::fromString(QString::fromLatin1(line.first(10)), QStringLiteral("dd-MM-yyyy"));
    const QByteArrayView rest = line.sliced(11);
    const qsizetype dash = rest.indexOf('-');
    if (!date.isValid() || dash <= 0)
        return std::nullopt;
    bool countOk = false;
    bool sizeOk = false;
    VirusUpdateOffer offer;
    offer.line = line.toByteArray();
    offer.date = date;
    offer.count = rest.first(dash).toInt(&countOk);
    offer.size = rest.sliced(dash + 1).toLongLong(&sizeOk);
    if (!countOk || !sizeOk)
        return std::nullopt;
    return offer;
}

} // namespace

std::optional<QList<VirusUpdateOffer>> ParseVirusUpdateList(QByteArrayView answer, QDate localDate)
{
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
    request.setTransferTimeout(kTimeoutMs);
    return m_network.get(request);
}

void VirusUpdateService::requestList()
{
    if (!hasServer()) {
        Q_EMIT listReady({}, QStringLiteral("No update server is configured."));
        return;
    }
    QNetworkReply *reply = get(QStringLiteral("/spmregfrm00/virupd.php"));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QByteArray answer = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        const auto offers = ParseVirusUpdateList(answer, LocalVirusBaseDate());
        if (!offers)
            Q_EMIT listReady({}, retrieveErrorText());
        else
            Q_EMIT listReady(*offers, {});
    });
}

void VirusUpdateService::download(const QList<VirusUpdateOffer> &offers)
{
    m_pending = offers;
    m_files.clear();
    downloadNext();
}

void VirusUpdateService::downloadNext()
{
    if (m_files.size() == m_pending.size()) {
        Q_EMIT downloadsFinished(m_files);
        return;
    }
    const int index = static_cast<int>(m_files.size());
    QNetworkReply *reply = get(QStringLiteral("/virlist/") + QString::fromLatin1(m_pending[index].line));
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, index](qint64 received, qint64 total) { Q_EMIT downloadProgress(index, received, total); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_files.append(reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray());
        downloadNext();
    });
}

} // namespace qv::classify
