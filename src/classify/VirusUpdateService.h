#pragma once

#include "classify/VirusBase.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

namespace qv::classify {

// The web proxy for the program's own requests.
struct WebProxy {
    QString host; // empty: direct connection
    quint16 port = 0;
    bool authenticate = false;
    QString user;
    QString password;
};

// One update file offered by the server's list.
struct VirusUpdateOffer {
    QByteArray line; // the whole list line, also the file's name on the server
    QDate date;
    int count = 0;
    qint64 size = 0;
};

// Reads the server's answer to the list request: nullopt unless its first
// line is "ok"; otherwise every further line dated after `localDate`, in list
// order. Lines that cannot be read (a negative count or size too) are skipped.
std::optional<QList<VirusUpdateOffer>> ParseVirusUpdateList(QByteArrayView answer, QDate localDate);

// The date the offers are compared with: the header date of a sound
// virlist.vdb, otherwise 1 January 2005.
QDate LocalVirusBaseDate(const QString &path = virusBasePath());

// Talks to the update server: the list request, then the downloads. Lives in
// and is used from one thread with an event loop; results come as signals.
class VirusUpdateService : public QObject
{
    Q_OBJECT

public:
    // `server` is the update host, "host", "host:port" or an http:// URL.
    VirusUpdateService(const QString &server, const WebProxy &proxy, QObject *parent = nullptr);

    // The error text shown for a failed list request or download step.
    static QString retrieveErrorText();

    bool hasServer() const { return m_base.isValid(); }

    // Emits listReady once. Without a configured server it fails at once.
    void requestList();
    // Downloads the offers in order; emits downloadProgress while bytes
    // arrive and downloadsFinished with one entry per offer. A download that
    // failed, an offer declaring more than kMaxUpdateFileSize (not requested)
    // and a reply running past its declared size (aborted there) come with
    // their failure: MergeVirusUpdates then keeps the base's date so that the
    // update is offered again.
    void download(const QList<VirusUpdateOffer> &offers);

    static constexpr int kTimeoutMs = 30000;
    // The list holds a line of about 25 bytes per update file: years of
    // daily updates stay far below this.
    static constexpr qint64 kMaxListSize = qint64(1) << 20;
    // A packed update of thousands of definitions takes well under a
    // megabyte; this is the most the program holds for one.
    static constexpr qint64 kMaxUpdateFileSize = qint64(16) << 20;

Q_SIGNALS:
    void listReady(const QList<qv::classify::VirusUpdateOffer> &offers, const QString &error);
    void downloadProgress(int index, qint64 received, qint64 total);
    void downloadsFinished(const QList<qv::classify::VirusDownload> &downloads);

private:
    QNetworkReply *get(const QString &path);
    // Requests `path` and gives `done` its body, never more than `limit`
    // bytes: a reply that declares or sends more is aborted as soon as that
    // shows, and `done` gets `overLimit` as the failure instead (the body
    // then empty); a network error gives "the download failed".
    QNetworkReply *fetch(const QString &path, qint64 limit, const QString &overLimit,
                         std::function<void(const QByteArray &body, const QString &failure)> done);
    void downloadNext();
    void finishDownload(const QByteArray &file, const QString &failure);

    QUrl m_base;
    QNetworkAccessManager m_network;
    QList<VirusUpdateOffer> m_pending;
    QList<VirusDownload> m_downloads;
};

} // namespace qv::classify
