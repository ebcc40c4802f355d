#include "cli/CliData.h"

#include "classify/JudgeSetup.h"
#include "core/Cp1251.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qv::cli {
namespace {

int runJudge(Context &ctx)
{
    const QString usage = QStringLiteral("judge --mailbox NAME FILE...");
    bool hasMailbox = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &hasMailbox);
    if (!hasMailbox || ctx.args().isEmpty())
        return ctx.usage(usage);
    // Rules may add senders to the white list, which is saved afterwards.
    if (!ctx.lockDataForChange())
        return kFailed;
    const auto account = findMailbox(ctx, mailbox);
    if (!account)
        return kFailed;

    store::WhiteList whiteList;
    QString error;
    if (!whiteList.load(&error))
        ctx.err() << "warning: friends.dat: " << error << Qt::endl;
    store::RuleList rules;
    if (rules.LoadRules(&error) != store::RuleList::LoadStatus::Ok)
        ctx.err() << "warning: rules.dat: " << error << Qt::endl;
    const int whiteListed = whiteList.count();

    QString baseError;
    const classify::MessageJudge judge =
        classify::PrepareJudge(*account, readSettingsForCli(ctx), &whiteList, &rules, &baseError);
    if (!baseError.isEmpty())
        ctx.err() << "warning: analyzer base: " << baseError << Qt::endl;

    for (const QString &file : ctx.args()) {
        const auto raw = readInputFile(ctx, file);
        if (!raw)
            return kFailed;
        const classify::JudgeResult result = classify::JudgeMessage(*raw, judge);
        if (!result.ruleError.isEmpty())
            ctx.err() << file << ": process rule error: " << result.ruleError << Qt::endl;
        if (ctx.json()) {
            QJsonObject object;
            for (int i = 0; i < classify::kEntryFieldCount; ++i)
                object.insert(QLatin1String(classify::kEntryFieldNames[i]), core::fromCp1251(result.entry[i]));
            ctx.out() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
        } else {
            ctx.out() << file << '\n';
            for (int i = 0; i < classify::kEntryFieldCount; ++i)
                ctx.out() << "  " << classify::kEntryFieldNames[i] << ": " << core::fromCp1251(result.entry[i]) << '\n';
        }
    }
    if (whiteList.count() != whiteListed && !whiteList.save(&error))
        return ctx.fail(QStringLiteral("judge: cannot save friends.dat: ") + error);
    return kOk;
}

const CommandRegistration registration(
    {QStringLiteral("judge"), QStringLiteral("judge --mailbox NAME FILE..."), runJudge});

} // namespace
} // namespace qv::cli
