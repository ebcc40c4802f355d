/*
 * Keeps the mailboxes' waiting messages on disk between runs as one QDataStream sequence. Saving
 * picks the mailboxes worth keeping, encodes them and replaces the file in one step; loading reads
 * the whole file, decodes it into a separate list and only then moves the results into the live
 * mailboxes by name. The stream carries no field tags, so encoder and decoder must name the same
 * fields in the same order and with the same integer widths.
 */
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

// Streamed as a QByteArray, so a four-byte length of 9 precedes the letters in the file.
const QByteArray kMagic("QVPENDING");
// Version 2 adds to each message its UIDVALIDITY and whether only its
// deletion is left; version 1 files are still read.
constexpr qint32 kVersion = 2;
constexpr qint32 kOldestVersion = 1;

} // namespace

namespace {

// A count read from the file can be believed only when every item it counts
// could still follow: each takes at least four bytes.
bool plausibleCount(QDataStream &in, qint32 count, qint64 size)
{
    // With 40 bytes left a count of 10 passes and 11 is refused. The product is taken in 64 bits,
    // so a huge count cannot wrap round to a small one.
    return count >= 0 && in.device() && qint64(count) * 4 <= size - in.device()->pos();
}

bool readEntry(QDataStream &in, qint64 size, MessageEntry &entry)
{
    qint32 fields = 0;
    in >> fields;
    // The status is tested first: a failed read leaves fields at 0, which would pass as a
    // plausible count.
    if (in.status() != QDataStream::Ok || !plausibleCount(in, fields, size))
        return false;
    entry.clear();
    for (qint32 f = 0; f < fields && in.status() == QDataStream::Ok; ++f) {
        QByteArray field;
        in >> field;
        entry.append(field);
    }
    return in.status() == QDataStream::Ok;
}

} // namespace

// Texts and Origins must be at least as long as Entries, since all three are read at the same
// index.
QByteArray EncodePendingMail(const QList<const TMailBox *> &mailboxes)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    // Sizes are narrowed to qint32 because qsizetype is eight bytes wide on 64-bit platforms,
    // while the decoder reads four.
    out << kMagic << kVersion << qint32(mailboxes.size());
    for (const TMailBox *box : mailboxes) {
        out << box->Name << qint32(box->Skipped) << box->ProxyFlag << box->ProxyDone << qint32(box->Entries.size());
        for (qsizetype m = 0; m < box->Entries.size(); ++m) {
            const MessageEntry &entry = box->Entries.at(m);
            out << qint32(entry.size());
            for (const QByteArray &field : entry)
                out << field;
            const MessageOrigin &origin = box->Origins.at(m);
            out << box->Texts.at(m) << qint32(origin.number) << origin.uniqueId << origin.source
                << origin.uidValidity << origin.onlyDeletionLeft;
        }
    }
    return data;
}

bool DecodePendingMail(QByteArrayView data, QList<PendingMailbox> &mailboxes, QString *error)
{
    mailboxes.clear();
    const QByteArray bytes = data.toByteArray();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    const qint64 size = bytes.size();
    QByteArray magic;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    // A newer version is refused because fields it adds would shift the reads that follow them.
    if (in.status() != QDataStream::Ok || magic != kMagic || version < kOldestVersion || version > kVersion) {
        if (error)
            *error = QStringLiteral("not a pending-mail file of this version");
        return false;
    }
    bool ok = plausibleCount(in, count, size);
    for (qint32 i = 0; ok && i < count; ++i) {
        PendingMailbox item;
        qint32 skipped = 0;
        qint32 messages = 0;
        in >> item.name >> skipped >> item.box.ProxyFlag >> item.box.ProxyDone >> messages;
        ok = in.status() == QDataStream::Ok && plausibleCount(in, messages, size);
        item.box.Name = item.name;
        item.box.Skipped = skipped;
        for (qint32 m = 0; ok && m < messages; ++m) {
            MessageEntry entry;
            QByteArray text;
            MessageOrigin origin;
            qint32 number = 0;
            // The reads below go on even after a failed entry; ok stays false then, and the whole
            // result is dropped after the loops.
            ok = readEntry(in, size, entry);
            in >> text >> number >> origin.uniqueId >> origin.source;
            if (version >= 2)
                in >> origin.uidValidity >> origin.onlyDeletionLeft;
            ok = ok && in.status() == QDataStream::Ok;
            origin.number = number;
            item.box.append(entry, text, origin);
        }
        mailboxes.append(std::move(item));
    }
    // Bytes left over count as damage too, as when the mailbox count says 1 and two mailboxes
    // follow.
    if (!ok || !in.atEnd()) {
        mailboxes.clear();
        if (error)
            *error = QStringLiteral("damaged or cut short");
        return false;
    }
    return true;
}

QString pendingMailPath()
{
    return core::DataDir::file(QStringLiteral("pending.dat"));
}

// A true result can still come with a text in error, when some mailboxes were left out. Entries
// already in a mailbox are replaced, not added to, so this must run before new mail is collected.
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
    QList<PendingMailbox> loaded;
    QString problem;
    if (!DecodePendingMail(data, loaded, &problem)) {
        if (error)
            *error = QStringLiteral("%1: %2; nothing was taken from it").arg(path, problem);
        return false;
    }
    QStringList orphans;
    for (PendingMailbox &item : loaded) {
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
        // A flag without entries is kept; Skipped or ProxyDone alone does not keep a mailbox.
        if (box.hasEntries() || box.ProxyFlag)
            kept.append(&box);
    }
    const QString path = pendingMailPath();
    // An old file must go when nothing is waiting, or the next load would bring back messages
    // already processed.
    if (kept.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        return true;
    }
    return core::writeFileAtomically(path, EncodePendingMail(kept), error);
}

} // namespace qv::check
