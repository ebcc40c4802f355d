/*
 * Writes chosen kinds of program data to a backup file and brings them back from one. Both
 * commands read their kinds through parseKinds, finish checking the arguments before they take a
 * lock, and leave the real work to WriteBackup and RestoreBackup. Restore needs more exclusion
 * than backup: it takes the data directory lock, then the mail-state lock, and then looks for a
 * running serve, in that order.
 */
#include "backup/BackupFile.h"
#include "cli/CliCommand.h"
#include "cli/CliMailState.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

// The order of the names is part of the logic: parseKinds turns a position in this list into a
// kind number. A name inserted in the middle would shift the meaning of those after it.
const QString kKindsHelp = QStringLiteral("accounts,bases,stats,archive,settings,rules,whitelist");

// Every kind when `text` is empty; false for an unknown name.
bool parseKinds(const QString &text, backup::BackupKinds &kinds)
{
    if (text.isEmpty()) {
        kinds = backup::BackupKinds::all();
        return true;
    }
    static const QStringList names = kKindsHelp.split(u',');
    kinds = {};
    // Empty parts are dropped, so `rules,,whitelist` is accepted. Case and spaces around a name do
    // not matter either.
    for (const QString &name : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype index = names.indexOf(name.trimmed().toLower());
        if (index < 0)
            return false;
        // Kinds are numbered from 1 while list positions start at 0: `accounts` at position 0 sets
        // kind 1, and `settings` at position 4 sets kind 5.
        kinds.set(int(index) + 1, true);
    }
    // A text such as `,` names no kind at all and is refused here, instead of being taken for the
    // empty text that means everything.
    return kinds.any();
}

int runBackup(Context &ctx)
{
    const QString usage =
        QStringLiteral("backup --out FILE [--kinds %1] [--archive-from YYYY-MM-DD --archive-to YYYY-MM-DD]")
            .arg(kKindsHelp);
    const QString out = ctx.takeOption(QStringLiteral("out"));
    const QString kindsText = ctx.takeOption(QStringLiteral("kinds"));
    bool hasFrom = false;
    bool hasTo = false;
    const QString fromText = ctx.takeOption(QStringLiteral("archive-from"), &hasFrom);
    const QString toText = ctx.takeOption(QStringLiteral("archive-to"), &hasTo);
    backup::WriteOptions options;
    // parseKinds also fills options.kinds, so this test is where the choice of kinds gets into the
    // options.
    if (out.isEmpty() || !ctx.args().isEmpty() || hasFrom != hasTo || !parseKinds(kindsText, options.kinds))
        return ctx.usage(usage);
    if (hasFrom) {
        options.useArchiveRange = true;
        options.archiveFrom = QDate::fromString(fromText, Qt::ISODate);
        options.archiveTo = QDate::fromString(toText, Qt::ISODate);
        if (!options.archiveFrom.isValid() || !options.archiveTo.isValid())
            return ctx.usage(usage);
    }
    // A ranged archive backup moves the live archive aside for a moment.
    if (!ctx.lockDataForChange())
        return kFailed;
    const backup::WriteResult result = backup::WriteBackup(out, options);
    if (!result.ok)
        return ctx.fail(QString::fromLatin1(backup::kMsgRunError) + QStringLiteral(" ") + result.error);
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("items"), result.items}, {QStringLiteral("file"), out}});
    else
        ctx.out() << result.items << " items written to " << out << Qt::endl;
    return kOk;
}

int runRestore(Context &ctx)
{
    const QString usage = QStringLiteral("restore FILE [--kinds %1]").arg(kKindsHelp);
    const QString kindsText = ctx.takeOption(QStringLiteral("kinds"));
    backup::BackupKinds kinds;
    // `--kinds` and its value have been removed already, so the one argument left must be the
    // file.
    if (ctx.args().size() != 1 || !parseKinds(kindsText, kinds))
        return ctx.usage(usage);
    const QString file = ctx.args().constFirst();
    if (!ctx.lockDataForChange())
        return kFailed;
    // A running check, process or serve would save over the restored files
    // what it read before: a check or process is waited for, serve refused.
    const auto mailLock = CliMailState::lockMailState(ctx);
    // The lock object lives until this function returns and so covers the whole restore. Getting
    // it can take up to two minutes, and lockMailState has printed the reason when it gives up.
    if (!mailLock)
        return kFailed;
    // Asked only with the mail lock in hand: a serve that starts after this test has to wait for
    // that lock before it reads its state, so it will see the restored files.
    if (CliMailState::serveRunning())
        return ctx.fail(QStringLiteral("serve is running on this data directory; stop it before restoring"));
    const backup::RestoreResult result = backup::RestoreBackup(file, kinds);
    if (!result.ok()) {
        // The detail is added only when it differs from the message, so the same sentence is not
        // printed twice.
        QString reason = result.message;
        if (!result.error.isEmpty() && result.error != result.message)
            reason += QStringLiteral(" ") + result.error;
        if (result.restored > 0)
            reason += QStringLiteral(" (%1 items restored before the error)").arg(result.restored);
        return ctx.fail(reason);
    }
    // These lines go to stderr in JSON mode as well, which leaves the JSON value alone on stdout.
    for (const QString &refused : result.refused)
        ctx.err() << "left out " << refused << Qt::endl;
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("items"), result.itemCount},
                                  {QStringLiteral("restored"), result.restored},
                                  {QStringLiteral("refused"), QJsonArray::fromStringList(result.refused)}});
    else
        ctx.out() << result.restored << " of " << result.itemCount << " items restored" << Qt::endl;
    // The others are in place, but the backup did not come back whole.
    return result.refused.isEmpty() ? kOk : kFailed;
}

// Must stay below kKindsHelp: statics of one file are built from top to bottom, and this one reads
// that string.
const CommandRegistration backupRegistration(
    {QStringLiteral("backup"),
     QStringLiteral("backup --out FILE [--kinds %1] [--archive-from D --archive-to D]").arg(kKindsHelp),
     runBackup});
const CommandRegistration restoreRegistration(
    {QStringLiteral("restore"), QStringLiteral("restore FILE [--kinds %1]").arg(kKindsHelp), runRestore});

} // namespace
} // namespace qv::cli
