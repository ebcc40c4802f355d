/*
 * Implements listing the message archive, writing out one archived text and deleting the archive.
 * runArchive takes the subcommand off the argument list and passes the context on, so list, show
 * and clear see only what follows their own name. The number list prints is an entry's position in
 * the index, and show takes that same number, reading the index afresh in its own run. Of the
 * three, only clear asks for the data directory lock.
 */
#include "cli/CliCommand.h"

#include "archive/ArchiveStore.h"
#include "core/Cp1251.h"
#include "core/OleDate.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace qv::cli {
namespace {

const QString kUsage = QStringLiteral(
    "archive list [--from YYYY-MM-DD --to YYYY-MM-DD] | show INDEX | clear");

// Local date and time as shown to the user; a value that is no date at all
// is shown as the number it is.
QString oleText(double ole)
{
    // Seventeen significant digits are enough to tell any two doubles apart, so the fallback loses
    // nothing of the stored value.
    const QDateTime t = core::fromOleDate(ole);
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString::number(ole, 'g', 17);
}

int list(Context &ctx)
{
    bool fromGiven = false;
    bool toGiven = false;
    const QString fromText = ctx.takeOption(QStringLiteral("from"), &fromGiven);
    const QString toText = ctx.takeOption(QStringLiteral("to"), &toGiven);
    // takeFlag stands first on purpose: with the operands swapped, a global JSON setting would
    // skip it, and a `--json` left in the arguments would then fail the test below.
    const bool json = ctx.takeFlag(QStringLiteral("json")) || ctx.json();
    // The known options are gone by now, so whatever is left is unknown, or an option that came
    // last without its value. One end of the range without the other is refused too.
    if (!ctx.args().isEmpty() || fromGiven != toGiven)
        return ctx.usage(kUsage);
    const QDate from = QDate::fromString(fromText, Qt::ISODate);
    const QDate to = QDate::fromString(toText, Qt::ISODate);
    // Without a range both texts are empty and give invalid dates, which is why validity counts
    // only when the options were given.
    if (fromGiven && (!from.isValid() || !to.isValid()))
        return ctx.usage(kUsage);

    const archive::ArchiveIndex index = archive::ReadArchiveIndex(archive::liveArchiveBase());
    QJsonArray array;
    // The counter runs over the whole index, not over the printed rows. If a range lets only entry
    // 3 through, the row still says 3, and `show 3` finds it.
    for (qsizetype i = 0; i < index.entries.size(); ++i) {
        const archive::ArchiveIndexEntry &e = index.entries.at(i);
        if (fromGiven && !archive::InArchiveRange(e.ArchivedAt, from, to))
            continue;
        if (json) {
            array.append(QJsonObject{
                {QStringLiteral("Index"), qint64(i)},
                {QStringLiteral("DataOffset"), e.DataOffset},
                {QStringLiteral("DataLength"), e.DataLength},
                {QStringLiteral("From"), core::fromCp1251(e.From)},
                {QStringLiteral("To"), core::fromCp1251(e.To)},
                {QStringLiteral("Subject"), core::fromCp1251(e.Subject)},
                {QStringLiteral("MessageDate"), oleText(e.MessageDate)},
                {QStringLiteral("ArchivedAt"), oleText(e.ArchivedAt)},
                {QStringLiteral("Mark"), int(e.Mark)},
                {QStringLiteral("HasAttachments"), int(e.HasAttachments)},
            });
        } else {
            // Any mark other than 0 or 1 reads as undetermined here, while the JSON branch passes
            // the raw number on.
            const QString mark = e.Mark == 1 ? QStringLiteral("spam")
                                 : e.Mark == 0 ? QStringLiteral("not-spam")
                                               : QStringLiteral("undetermined");
            ctx.out() << i << '\t' << oleText(e.ArchivedAt) << '\t' << mark << '\t' << e.DataLength << '\t'
                      << core::fromCp1251(e.From) << '\t' << core::fromCp1251(e.Subject) << '\n';
        }
    }
    if (json)
        ctx.printJson(array);
    ctx.out().flush();
    // Checked last, so the entries that could be read are printed even when the index is damaged;
    // the exit code still tells of the failure.
    if (!index.error.isEmpty())
        return ctx.fail(index.error);
    return kOk;
}

int show(Context &ctx)
{
    if (ctx.args().size() != 1)
        return ctx.usage(kUsage);
    bool ok = false;
    const qlonglong number = ctx.args().first().toLongLong(&ok);
    if (!ok || number < 0)
        return ctx.usage(kUsage);
    const QString base = archive::liveArchiveBase();
    const archive::ArchiveIndex index = archive::ReadArchiveIndex(base);
    // Keeps at() below within bounds. An index error is the better answer here, as the entry may
    // be missing just because reading stopped early.
    if (number >= index.entries.size()) {
        if (!index.error.isEmpty())
            return ctx.fail(index.error);
        return ctx.fail(QStringLiteral("no archive entry %1 (the archive holds %2)")
                            .arg(number)
                            .arg(index.entries.size()));
    }
    const archive::ArchiveIndexEntry &e = index.entries.at(number);
    QString error;
    const auto text = archive::ReadArchiveText(base, e.DataOffset, e.DataLength, &error);
    if (!text)
        return ctx.fail(error);
    // The text goes to stdout directly, past the stream's own buffer and without any conversion of
    // its characters; flushing first keeps anything already queued in front of it.
    ctx.out().flush();
    // A full disk or a closed pipe may show only when the C buffer is emptied, so both the written
    // count and fflush are tested.
    if (std::fwrite(text->constData(), 1, size_t(text->size()), stdout) != size_t(text->size())
        || std::fflush(stdout) != 0)
        return ctx.fail(QStringLiteral("cannot write the text to the standard output"));
    return kOk;
}

int clear(Context &ctx)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(kUsage);
    if (!ctx.lockDataForChange())
        return kFailed;
    if (!archive::ClearArchive())
        return ctx.fail(QStringLiteral("cannot delete the archive files"));
    return kOk;
}

int runArchive(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsage);
    const QString sub = ctx.args().takeFirst();
    if (sub == QStringLiteral("list"))
        return list(ctx);
    if (sub == QStringLiteral("show"))
        return show(ctx);
    if (sub == QStringLiteral("clear"))
        return clear(ctx);
    return ctx.usage(kUsage);
}

const CommandRegistration registration({QStringLiteral("archive"), kUsage, runArchive});

} // namespace
} // namespace qv::cli
