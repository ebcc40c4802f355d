/*
 * Shows what the recovery journal holds and writes one of its copies back to a file. runJournal
 * takes the subcommand off the arguments and leaves the rest to runList or runRestore. Each of
 * them reads the journal afresh into its own container, so they share nothing but the Context.
 * Listing takes no lock; restoring takes the data lock before it reads the journal. Keys are
 * Cp1251 bytes in the container and are converted on the way in and out.
 */
#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

const QString kUsageText = QStringLiteral("journal list | journal restore KEY PATH");

int runList(Context &ctx)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(kUsageText);
    core::RecordContainer journal;
    QString error;
    // Starts as true, so a journal file that does not exist gives an empty list and success, not
    // an error.
    bool complete = true;
    if (QFile::exists(core::journalPath()))
        complete = journal.load(core::journalPath(), &error);

    // The records that could be read are shown even from a damaged journal;
    // the damage then makes the run fail.
    if (ctx.json()) {
        QJsonArray list;
        for (const auto &record : journal.records())
            list.append(QJsonObject{{QStringLiteral("key"), core::fromCp1251(record.key)},
                                    {QStringLiteral("packedSize"), qint64(record.packed.size())}});
        ctx.printJson(list);
    } else {
        for (const auto &record : journal.records())
            ctx.out() << core::fromCp1251(record.key) << '\t' << record.packed.size() << '\n';
    }
    if (!complete)
        return ctx.fail(QStringLiteral("the recovery journal is damaged: ") + error);
    return kOk;
}

int runRestore(Context &ctx)
{
    if (ctx.args().size() != 2 || ctx.args()[0].isEmpty() || ctx.args()[1].isEmpty())
        return ctx.usage(kUsageText);
    const QString keyText = ctx.args()[0];
    const QByteArray key = core::toCp1251(keyText);
    // Cp1251 cannot hold every Unicode character, so the key is converted back and compared. A key
    // with a Chinese character does not come back equal; without this test its altered bytes could
    // match some other record.
    if (core::fromCp1251(key) != keyText)
        return ctx.fail(QStringLiteral("no copy of \"%1\" in the recovery journal").arg(keyText));
    const QString target = QFileInfo(ctx.args()[1]).absoluteFilePath();
    // False for a path that does not exist yet, so a new file is accepted as the target.
    if (QFileInfo(target).isDir())
        return ctx.fail(QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(target)));
    // The target may well be a file of the data directory (accounts.dat,
    // rules.dat, ...): the desktop program must not run meanwhile.
    if (!ctx.lockDataForChange())
        return kFailed;

    core::RecordContainer journal;
    // The result of load is left aside on purpose of the lookup: a journal damaged elsewhere may
    // still hold this record, and find and unpack decide about the one that is wanted.
    journal.load(core::journalPath());
    const int index = journal.find(key);
    if (index < 0)
        return ctx.fail(QStringLiteral("no copy of \"%1\" in the recovery journal").arg(keyText));
    // Unpacked before anything is written, so a damaged copy ends the command with the target
    // untouched. The content itself serves only this check and the size reported below, which is
    // the unpacked size, unlike the one in the list.
    const auto content = journal.unpack(index);
    if (!content)
        return ctx.fail(QStringLiteral("the copy of \"%1\" in the recovery journal is damaged").arg(keyText));
    if (!core::RestoreCopy(key, target))
        return ctx.fail(QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(target)));

    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("key"), keyText},
                                  {QStringLiteral("path"), target},
                                  {QStringLiteral("size"), qint64(content->size())}});
    else
        ctx.out() << "restored " << keyText << " to " << QDir::toNativeSeparators(target) << " (" << content->size()
                  << " bytes)" << Qt::endl;
    return kOk;
}

int runJournal(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsageText);
    // Taking the name off leaves just the operands: "restore KEY PATH" becomes two arguments, the
    // number runRestore tests for.
    const QString sub = ctx.args().takeFirst();
    if (sub == QStringLiteral("list"))
        return runList(ctx);
    if (sub == QStringLiteral("restore"))
        return runRestore(ctx);
    return ctx.usage(kUsageText);
}

const CommandRegistration registration({QStringLiteral("journal"),
                                        QStringLiteral("journal list             keys in log.rdb with packed sizes\n"
                                                       "  journal restore KEY PATH write the journal's copy of KEY"),
                                        runJournal});

} // namespace
} // namespace qv::cli
