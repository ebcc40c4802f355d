#include "check/PendingMail.h"

#include "check/MailBoxList.h"
#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

namespace qv::check {

namespace {

const QByteArray kMagic("QVPENDING");
constexpr qint32 kVersion = 1;

} // namespace

QString pendingMailPath()
{
    return core::DataDir::file(QStringLiteral("pending.dat"));
}

bool LoadPendingMail(MailBoxList &mailboxes, QString *error)
{
    const QString path = pendingMailPath();
    if (!QFile::exists(path))
        return true;
    QByteArray data;
    if (!core::readWholeFile(path, data)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (magic != kMagic || version != kVersion || count < 0 || in.status() != QDataStream::Ok) {
        if (error)
            *error = QStringLiteral("%1 is not a pending-mail file of this version").arg(path);
        return false;
    }
    struct Loaded {
        QByteArray name;
        TMailBox box;
    };
    QList<Loaded> loaded;
    for (qint32 i = 0; i < count; ++i) {
        Loaded item;
        qint32 skipped = 0;
        qint32 messages = 0;
        bool proxyFlag = false;
        bool proxyDone = false;
        in >> item.name >> skipped >> proxyFlag >> proxyDone >> messages;
        if (in.status() != QDataStream::Ok || messages < 0)
            break;
        item.box.Skipped = skipped;
        item.box.ProxyFlag = proxyFlag;
        item.box.ProxyDone = proxyDone;
        for (qint32 m = 0; m < messages && in.status() == QDataStream::Ok; ++m) {
            MessageEntry entry;
            QByteArray text;
            MessageOrigin origin;
            qint32 number = 0;
            in >> entry >> text >> number >> origin.uniqueId;
            origin.number = number;
            item.box.append(entry, text, origin);
        }
        loaded.append(std::move(item));
    }
    if (in.status() != QDataStream::Ok || loaded.size() != count || !in.atEnd()) {
        if (error)
            *error = QStringLiteral("%1 is damaged; nothing was taken from it").arg(path);
        return false;
    }
    QStringList orphans;
    for (Loaded &item : loaded) {
        TMailBox *box = mailboxes.mailbox(item.name);
        if (!box) {
            orphans.append(core::fromCp1251(item.name));
            continue;
        }
        box->Skipped = item.box.Skipped;
        box->ProxyFlag = item.box.ProxyFlag;
        box->ProxyDone = item.box.ProxyDone;
        box->Entries = std::move(item.box.Entries);
        box->Texts = std::move(item.box.Texts);
        box->Origins = std::move(item.box.Origins);
    }
    if (error && !orphans.isEmpty())
        *error = QStringLiteral("pending messages of removed mailboxes left out: %1").arg(orphans.join(u", "));
    return true;
}

bool SavePendingMail(const MailBoxList &mailboxes, QString *error)
{
    QList<const TMailBox *> kept;
    for (int i = 0; i < mailboxes.count(); ++i) {
        const TMailBox &box = mailboxes.at(i);
        if (box.hasEntries() || box.ProxyFlag)
            kept.append(&box);
    }
    const QString path = pendingMailPath();
    if (kept.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        return true;
    }
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << qint32(kept.size());
    for (const TMailBox *box : kept) {
        out << box->Name << qint32(box->Skipped) << box->ProxyFlag << box->ProxyDone << qint32(box->Entries.size());
        for (qsizetype m = 0; m < box->Entries.size(); ++m) {
            const MessageOrigin &origin = box->Origins.at(m);
            out << box->Entries.at(m) << box->Texts.at(m) << qint32(origin.number) << origin.uniqueId;
        }
    }
    return core::writeFileAtomically(path, data, error);
}

} // namespace qv::check
