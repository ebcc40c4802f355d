/*
 * Fetches new mail into the pending messages and then lists, marks or processes them. runCheck
 * runs one task per mailbox and stores what they found. runList, runMark and runProcess first
 * offer the command to a running serve; if that gives no answer, they open a CliMailState of their
 * own and call listPendingMail, markPendingMail or processPendingMail, which work on whatever
 * state they are handed. Commands that change data take the data lock before they open the state,
 * and write the state back before they return success.
 */
#include "cli/MailCommand.h"

#include "cli/CliMailState.h"
#include "cli/ServeChannel.h"

#include "check/MailBoxUpdater.h"
#include "check/MessageMarks.h"
#include "check/PendingMail.h"
#include "check/ProcessingPass.h"
#include "check/SeenUidValidity.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Cp1251.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace qv::cli {
namespace {

// Mailbox names and entry fields are kept as Cp1251 bytes; output needs them as text.
QString shown(const QByteArray &text1251)
{
    return core::fromCp1251(text1251);
}

// Unlike the other three commands this one is not forwarded: it stops when serve is running. The
// exit code is a failure when a login failed or the state could not be saved.
int runCheck(Context &ctx)
{
    const QString usage = QStringLiteral("check [--mailbox NAME]");
    bool mailboxGiven = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &mailboxGiven);
    if (!ctx.args().isEmpty())
        return ctx.usage(usage);
    if (!ctx.lockDataForChange())
        return kFailed;
    // Opening the state would fail as well while serve runs; asking first gives the user the
    // actual reason.
    if (CliMailState::serveRunning())
        return ctx.fail(QStringLiteral("serve is running: its proxies check the mailboxes"));
    CliMailState state;
    if (!state.open(ctx, true))
        return kFailed;

    QList<int> indexes;
    if (mailboxGiven) {
        const int index = state.mailboxIndex(ctx, mailbox);
        if (index < 0)
            return kFailed;
        // Tested only for a mailbox named by the user, who then learns why it is not checked.
        // Without a name the choice is left to MailboxesToCheck.
        if (state.mailboxes.at(index).hasEntries())
            return ctx.fail(QStringLiteral("\"%1\" has unprocessed messages: run process first").arg(mailbox));
        indexes.append(index);
    } else {
        indexes = check::MailboxesToCheck(state.env());
    }

    // The tasks run side by side and report straight into the lists while
    // this thread only waits for them.
    check::MailBoxUpdater updater(state.mailboxes, state.accounts);
    // Declared after the state and the updater, so the tasks are destroyed before the objects they
    // report to. Keep this order.
    std::vector<std::unique_ptr<check::TCheckMailThread>> tasks;
    // All tasks are prepared before the first one starts, because PrepareTask reads the same state
    // that running tasks change.
    for (int index : indexes) {
        tasks.push_back(std::make_unique<check::TCheckMailThread>(
            check::PrepareTask(check::CheckMode::Check, state.env(), index), updater));
    }
    for (auto &task : tasks)
        task->start();
    // Every task must have ended before the lists and results are read below, as that is done
    // without any locking.
    for (auto &task : tasks)
        task->wait();

    int failures = 0;
    QJsonArray json;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const check::TCheckMailThread &task = *tasks[i];
        // Looked up by name and may be null; the mailbox is then reported with 0 new and 0
        // skipped.
        const check::TMailBox *box = state.mailboxes.mailbox(task.mailboxName());
        const qsizetype found = box ? box->Entries.size() : 0;
        const check::CheckTaskResult &result = task.result();
        // Only a failed login counts as a failure of the run. With three mailboxes and one refused
        // login, the other two are still reported and saved, and the exit code is kFailed.
        if (!result.loggedIn)
            ++failures;
        if (ctx.json()) {
            json.append(QJsonObject{{QStringLiteral("Mailbox"), shown(task.mailboxName())},
                                    {QStringLiteral("LoggedIn"), result.loggedIn},
                                    {QStringLiteral("OnServer"), result.messageCount},
                                    {QStringLiteral("New"), qint64(found)},
                                    {QStringLiteral("Skipped"), box ? box->Skipped : 0},
                                    {QStringLiteral("Error"), result.error}});
        } else if (!result.loggedIn) {
            ctx.out() << shown(task.mailboxName()) << ": login failed: " << result.error << '\n';
        } else {
            ctx.out() << shown(task.mailboxName()) << ": " << found << " new, " << result.messageCount
                      << " on the server\n";
        }
    }
    if (ctx.json())
        ctx.printJson(json);
    if (!state.save(ctx))
        return kFailed;
    // Only now that accounts.dat holds the new LastSeen may the UIDVALIDITY
    // it was taken under follow.
    QString error;
    // A failure here is only a warning, since the messages and accounts are saved already; it does
    // not change the exit code.
    if (!check::SeenUidValidity::writeNoted(&error))
        ctx.err() << "warning: " << error << Qt::endl;
    return failures == 0 ? kOk : kFailed;
}

// Index is the position within this mailbox's entries, counted from 0, the number that mark
// expects after --index.
QJsonObject entryToJson(const QByteArray &mailbox, int index, const check::MessageEntry &entry)
{
    QJsonObject object{{QStringLiteral("Mailbox"), shown(mailbox)}, {QStringLiteral("Index"), index}};
    for (int f = 0; f < classify::kEntryFieldCount; ++f)
        object.insert(QLatin1String(classify::kEntryFieldNames[f]), shown(entry.value(f)));
    return object;
}

// Progress of a pass as lines of text; errors on stderr.
class CliProcessingObserver : public check::ProcessingObserver
{
public:
    explicit CliProcessingObserver(Context &ctx) : m_ctx(ctx) {}

    void passStarted(int) override {}
    void mailboxStarted(int position, int mailboxes, const QByteArray &name, int) override
    {
        // Progress would break up the JSON document on stdout, so it is printed in text mode only.
        // Errors go to stderr and are shown in both modes.
        if (!m_ctx.json())
            m_ctx.out() << '(' << position << '/' << mailboxes << ") " << shown(name) << Qt::endl;
    }
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &title, const QString &text) override
    {
        // Counted because the pass reports errors only through this observer here;
        // processPendingMail turns the number into the exit code.
        ++m_errors;
        m_ctx.err() << (title.isEmpty() ? QStringLiteral("error") : title) << ": " << text << Qt::endl;
    }

    int errors() const { return m_errors; }

private:
    Context &m_ctx;
    int m_errors = 0;
};

} // namespace

// Only reads the state, so it works without the mail-state lock. The entries come mailbox by
// mailbox, in stored order.
int listPendingMail(Context &ctx, CliMailState &state)
{
    bool mailboxGiven = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &mailboxGiven);
    // takeFlag has to stand first: it removes --json from the arguments. With the operands
    // swapped, a true ctx.json() would skip it, and the leftover flag would end in the usage
    // message below.
    const bool json = ctx.takeFlag(QStringLiteral("json")) || ctx.json();
    if (!ctx.args().isEmpty())
        return ctx.usage(QStringLiteral("list [--mailbox NAME] [--json]"));
    int only = -1;
    // Minus one stands for all mailboxes. The lookup is made only when a name was given, and a
    // negative result then means that the name is unknown and the reason has been printed.
    if (mailboxGiven && (only = state.mailboxIndex(ctx, mailbox)) < 0)
        return kFailed;
    QJsonArray array;
    for (int m = 0; m < state.mailboxes.count(); ++m) {
        if (only >= 0 && m != only)
            continue;
        const check::TMailBox &box = state.mailboxes.at(m);
        for (int i = 0; i < box.Entries.size(); ++i) {
            const QJsonObject object = entryToJson(box.Name, i, box.Entries.at(i));
            if (json) {
                array.append(object);
                continue;
            }
            ctx.out() << shown(box.Name) << " #" << i << '\n';
            for (int f = 0; f < classify::kEntryFieldCount; ++f)
                ctx.out() << "  " << classify::kEntryFieldNames[f] << ": " << shown(box.Entries.at(i).value(f))
                          << '\n';
        }
    }
    // Printed even when nothing is waiting, so a reader always gets an array, possibly an empty
    // one.
    if (json)
        ctx.printJson(array);
    return kOk;
}

// Everything that can be wrong with the arguments is checked before the first mark is set, so a
// refused command leaves the entry as it was.
int markPendingMail(Context &ctx, CliMailState &state)
{
    const QString usage =
        QStringLiteral("mark --mailbox NAME --index K [--spam 0|1] [--delete 0|1] [--white 0|1]");
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"));
    const QString indexText = ctx.takeOption(QStringLiteral("index"));
    // One row per option, tying its name to the entry field it sets; given and value are filled in
    // from the command line.
    struct Change {
        QString option;
        int field;
        bool given;
        QString value;
    };
    Change changes[] = {{QStringLiteral("spam"), classify::kSpamMark, false, {}},
                        {QStringLiteral("delete"), classify::kDeleteMark, false, {}},
                        {QStringLiteral("white"), classify::kWhiteListMark, false, {}}};
    bool any = false;
    for (Change &c : changes) {
        c.value = ctx.takeOption(c.option, &c.given);
        // Only the exact texts 0 and 1 are accepted. An option that was not given is skipped here
        // and leaves its mark unrequested.
        if (c.given && c.value != u"0" && c.value != u"1")
            return ctx.usage(usage);
        any = any || c.given;
    }
    bool ok = false;
    const int index = indexText.toInt(&ok);
    // A missing or non-numeric index leaves ok false, so it is refused together with a negative
    // one. At least one of the three marks must be asked for.
    if (mailbox.isEmpty() || !ok || index < 0 || !any || !ctx.args().isEmpty())
        return ctx.usage(usage);
    const int m = state.mailboxIndex(ctx, mailbox);
    if (m < 0)
        return kFailed;
    check::TMailBox &box = state.mailboxes.at(m);
    // The upper bound can be tested only once the mailbox is known: with 2 entries, 0 and 1 are
    // valid and 2 is refused.
    if (index >= box.Entries.size())
        return ctx.fail(QStringLiteral("\"%1\" has no pending message %2").arg(mailbox).arg(index));
    const bool deleteSpam = state.settings.values().chAIDelSpam;
    // The marks are applied in table order, whatever the order on the command line, so an explicit
    // --delete is set after --spam.
    for (const Change &c : changes) {
        if (c.given)
            check::SetMark(box.Entries[index], c.field, c.value == u"1", deleteSpam);
    }
    QString error;
    // Marks live in the pending messages, so these alone are written and not the whole state.
    if (!check::SavePendingMail(state.mailboxes, &error))
        return ctx.fail(error);
    if (ctx.json())
        ctx.printJson(entryToJson(box.Name, index, box.Entries.at(index)));
    return kOk;
}

// The caller supplies the observer for the tasks, so a single command and a running serve can each
// pass one that fits their state.
int processPendingMail(Context &ctx, CliMailState &state, check::CheckTaskObserver &tasks)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(QStringLiteral("process"));
    CliProcessingObserver observer(ctx);
    const check::ProcessingSummary summary = check::ProcessingPass(state.env(), observer, tasks).run();
    // Saved whatever errors the pass reported, because messages may already be gone from the
    // server and the stored state has to follow.
    const bool saved = state.save(ctx);
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("Mailboxes"), summary.mailboxes},
                                  {QStringLiteral("Deleted"), summary.deleted},
                                  {QStringLiteral("NotDeleted"), summary.notDeleted},
                                  {QStringLiteral("Errors"), observer.errors()}});
    } else {
        ctx.out() << summary.mailboxes << " mailboxes processed, " << summary.deleted << " messages deleted";
        if (summary.notDeleted > 0)
            ctx.out() << ", " << summary.notDeleted << " not deleted (see the session log)";
        ctx.out() << '\n';
    }
    // Messages that were not deleted are mentioned in the summary but do not by themselves make
    // the command fail; a shown error or a failed save does.
    return saved && observer.errors() == 0 ? kOk : kFailed;
}

namespace {

int runList(Context &ctx)
{
    // A value is the exit code of the command as serve carried it out; without one the work is
    // done here.
    if (const auto answer = forwardToServe(ctx, QStringLiteral("list")))
        return *answer;
    CliMailState state;
    // Nothing is changed, so neither the session log nor the mail-state lock is asked for.
    if (!state.open(ctx, false, false))
        return kFailed;
    return listPendingMail(ctx, state);
}

int runMark(Context &ctx)
{
    if (const auto answer = forwardToServe(ctx, QStringLiteral("mark")))
        return *answer;
    // Asked for only after the forward, as this process changes nothing itself when serve has
    // answered.
    if (!ctx.lockDataForChange())
        return kFailed;
    CliMailState state;
    // The mail-state lock stays with state until this function returns, so it also covers the
    // write in markPendingMail.
    if (!state.open(ctx, false))
        return kFailed;
    return markPendingMail(ctx, state);
}

int runProcess(Context &ctx)
{
    if (const auto answer = forwardToServe(ctx, QStringLiteral("process")))
        return *answer;
    if (!ctx.lockDataForChange())
        return kFailed;
    CliMailState state;
    if (!state.open(ctx, true))
        return kFailed;
    // Refers to the lists inside state, so it is declared after it and goes first. As in runCheck,
    // it carries what the tasks report into those lists.
    check::MailBoxUpdater updater(state.mailboxes, state.accounts);
    return processPendingMail(ctx, state, updater);
}

// These four objects are what ties the command names to the functions above; a new mail command
// needs one of its own.
const CommandRegistration kCheck({QStringLiteral("check"),
                                  QStringLiteral("check [--mailbox NAME]   check the ticked mailboxes (or one)"),
                                  runCheck});
const CommandRegistration kList({QStringLiteral("list"),
                                 QStringLiteral("list [--mailbox NAME] [--json]   the judged messages waiting"),
                                 runList});
const CommandRegistration kMark({QStringLiteral("mark"),
                                 QStringLiteral("mark --mailbox NAME --index K [--spam 0|1] [--delete 0|1] "
                                                "[--white 0|1]"),
                                 runMark});
const CommandRegistration kProcess({QStringLiteral("process"),
                                    QStringLiteral("process   learn, white-list, archive, delete as marked"),
                                    runProcess});

} // namespace
} // namespace qv::cli
