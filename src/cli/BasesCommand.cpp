#include "cli/CliCommand.h"
#include "cli/CliMailState.h"

#include "backup/BaseRollback.h"
#include "core/Cp1251.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

const QString kUsage = QStringLiteral("bases snapshots | bases rollback NAME | bases default NAME | bases every N");

int showOutcome(Context &ctx, const backup::RollbackOutcome &outcome)
{
    if (!outcome.ok)
        return ctx.fail(outcome.message.isEmpty() ? QStringLiteral("nothing restored") : outcome.message);
    if (!outcome.message.isEmpty())
        ctx.out() << outcome.message << '\n';
    return kOk;
}

int runBases(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsage);
    const QString verb = ctx.args().takeFirst();
    CliMailState state;
    if (verb == u"snapshots") {
        if (!ctx.args().isEmpty())
            return ctx.usage(kUsage);
        if (!state.open(ctx, false, false))
            return kFailed;
        QJsonArray array;
        for (const backup::BaseSnapshot &s : backup::ListBaseSnapshots(state.accounts)) {
            const QJsonObject object{{QStringLiteral("Mailbox"), core::fromCp1251(s.mailbox)},
                                     {QStringLiteral("BackUpDate"), core::fromCp1251(s.backUpDate)},
                                     {QStringLiteral("AnalisCount"), core::fromCp1251(s.analisCount)}};
            if (ctx.json())
                array.append(object);
            else
                ctx.out() << core::fromCp1251(s.mailbox) << '\t' << core::fromCp1251(s.backUpDate) << '\t'
                          << core::fromCp1251(s.analisCount) << '\n';
        }
        if (ctx.json())
            ctx.printJson(array);
        return kOk;
    }
    if (ctx.args().size() != 1)
        return ctx.usage(kUsage);
    const QString argument = ctx.args().takeFirst();
    if (!ctx.lockDataForChange())
        return kFailed;
    if (!state.open(ctx, false))
        return kFailed;
    const bool unprocessed = state.mailboxes.anyHasEntries();
    if (verb == u"every") {
        bool ok = false;
        const uint every = argument.toUInt(&ok);
        if (!ok || every < 1 || every > 0xFFFF)
            return ctx.usage(kUsage);
        QString error;
        if (!backup::SetBackUpEveryAll(state.accounts, quint16(every), &error))
            return ctx.fail(error);
        return kOk;
    }
    const int index = state.mailboxIndex(ctx, argument);
    if (index < 0)
        return kFailed;
    const QByteArray key = "db\\" + state.mailboxes.at(index).Name + ".sdb";
    if (verb == u"rollback")
        return showOutcome(ctx, backup::RestoreBaseSnapshot(key, unprocessed));
    if (verb == u"default")
        return showOutcome(ctx, backup::RestoreDefaultBase(key, unprocessed));
    return ctx.usage(kUsage);
}

const CommandRegistration kBases({QStringLiteral("bases"), kUsage + QStringLiteral("   analyzer base copies"),
                                  runBases});

} // namespace
} // namespace qv::cli
