/*
 * Judges message files from disk as mail of one mailbox and prints the fields of each verdict,
 * with the reasons on request. runJudge loads the white list and the rules, builds a single judge
 * from them and the mailbox's account, and passes the files through it in the order given. The
 * white list is shared by the whole run, and is written back after the last file if it has
 * changed. reasonJson and printReason give the same reasons in the two output forms.
 */
#include "cli/CliData.h"

#include "classify/JudgeSetup.h"
#include "core/Cp1251.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv::cli {
namespace {

// WhiteList and Signature appear only when they played a part, while Words and Rules are always
// present, if need be as empty arrays. A reader of the JSON has to test for the first two.
QJsonObject reasonJson(const classify::JudgeReason &reason)
{
    QJsonObject object;
    if (!reason.whiteListSender.isEmpty())
        object.insert(QStringLiteral("WhiteList"), core::fromCp1251(reason.whiteListSender));
    QJsonArray words;
    for (const classify::WordClue &clue : reason.words)
        words.append(QJsonObject{{QStringLiteral("Word"), core::fromCp1251(clue.token)},
                                 {QStringLiteral("Weight"), classify::ClueWeight(clue)}});
    object.insert(QStringLiteral("Words"), words);
    QJsonArray rules;
    for (const QByteArray &rule : reason.rules)
        rules.append(core::fromCp1251(rule));
    object.insert(QStringLiteral("Rules"), rules);
    if (!reason.virusName.isEmpty())
        object.insert(QStringLiteral("Signature"), core::fromCp1251(reason.virusName));
    return object;
}

// Unlike the JSON form, an empty list leaves no trace here: with no reasons at all only the
// heading is printed.
void printReason(Context &ctx, const classify::JudgeReason &reason)
{
    ctx.out() << "  Reason:\n";
    if (!reason.whiteListSender.isEmpty())
        ctx.out() << "    white list: " << core::fromCp1251(reason.whiteListSender) << '\n';
    for (const QByteArray &rule : reason.rules)
        ctx.out() << "    rule: " << core::fromCp1251(rule) << '\n';
    if (!reason.virusName.isEmpty())
        ctx.out() << "    signature: " << core::fromCp1251(reason.virusName) << '\n';
    for (const classify::WordClue &clue : reason.words)
        ctx.out() << "    word: " << core::fromCp1251(clue.token) << ' ' << classify::ClueWeight(clue) << '\n';
}

int runJudge(Context &ctx)
{
    const QString usage = QStringLiteral("judge --mailbox NAME [--explain] FILE...");
    bool hasMailbox = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &hasMailbox);
    const bool explain = ctx.takeFlag(QStringLiteral("explain"));
    // The options are off the list by now, so what remains are the files: "--mailbox Home
    // --explain a.eml b.eml" leaves a.eml and b.eml.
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
    // Remembered to tell after the loop whether the rules added a sender: 12 before and 13 after
    // means that friends.dat must be written.
    const int whiteListed = whiteList.count();

    QString baseError;
    // The judge is given the addresses of whiteList and rules, which are declared before it and so
    // outlive it. Keep that order.
    classify::MessageJudge judge =
        classify::PrepareJudge(*account, readSettingsForCli(ctx), &whiteList, &rules, &baseError);
    // Comes from the command line and not from the stored settings, hence it is set once the judge
    // is prepared.
    judge.settings.explain = explain;
    if (!baseError.isEmpty())
        ctx.err() << "warning: analyzer base: " << baseError << Qt::endl;

    for (const QString &file : ctx.args()) {
        const auto raw = readInputFile(ctx, file);
        // One unreadable file ends the run: the verdicts already printed stay, and the files after
        // it are not judged.
        if (!raw)
            return kFailed;
        const classify::JudgeResult result = classify::JudgeMessage(*raw, judge);
        // A failing rule does not suppress the verdict; the message goes to stderr and the fields
        // are still printed.
        if (!result.ruleError.isEmpty())
            ctx.err() << file << ": process rule error: " << result.ruleError << Qt::endl;
        if (ctx.json()) {
            QJsonObject object;
            for (int i = 0; i < classify::kEntryFieldCount; ++i)
                object.insert(QLatin1String(classify::kEntryFieldNames[i]), core::fromCp1251(result.entry[i]));
            if (explain)
                object.insert(QStringLiteral("Reason"), reasonJson(result.reason));
            // One compact object per line and file, not an array: three files give three lines,
            // each of which parses by itself.
            ctx.out() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
        } else {
            ctx.out() << file << '\n';
            for (int i = 0; i < classify::kEntryFieldCount; ++i)
                ctx.out() << "  " << classify::kEntryFieldNames[i] << ": " << core::fromCp1251(result.entry[i]) << '\n';
            if (explain)
                printReason(ctx, result.reason);
        }
    }
    // The count is compared first, so an unchanged list is not written at all.
    if (whiteList.count() != whiteListed && !whiteList.save(&error))
        return ctx.fail(QStringLiteral("judge: cannot save friends.dat: ") + error);
    return kOk;
}

const CommandRegistration registration(
    {QStringLiteral("judge"), QStringLiteral("judge --mailbox NAME [--explain] FILE..."), runJudge});

} // namespace
} // namespace qv::cli
