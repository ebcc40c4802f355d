/*
 * Checks how JudgeMessage() turns a raw mail and a MessageJudge into a verdict and a 13-field
 * message entry. The judge carries the settings, the word base, the thresholds and optional
 * pointers to a white list, rules and virus definitions. Tests start from baseJudge(), change what
 * they are about and compare single entry fields. The later tests follow the side effects: which
 * steps a white-listed sender skips, what a rule does to the white list, and when replies go out
 * through the sendReply callback.
 */
#include "classify/MessageJudge.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <QTest>

#include <future>

using namespace qv;
using classify::JudgeClass;
using classify::MessageJudge;

namespace {

QByteArray message(const QByteArray &from, const QByteArray &subject, const QByteArray &body,
                   const QByteArray &extraHeaders = {})
{
    // The empty line after Content-Type ends the headers, so it has to stay right before the body.
    // The declared charset is windows-1251, so body bytes are taken as CP1251.
    return "From: " + from + "\r\nTo: a@example.com, b@example.com\r\nSubject: " + subject
           + "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n" + extraHeaders
           + "Content-Type: text/plain; charset=windows-1251\r\n\r\n" + body + "\r\n";
}

MessageJudge baseJudge()
{
    MessageJudge judge;
    judge.accountName = "box@example.com";
    judge.thresholds = classify::ComputeThresholds(104, 250);
    // Both lists are in ascending order, like the lists FindWord() is tested with. No word is in
    // both, so each known word in a test body counts clearly for one side.
    judge.base.SpamWords = {"cheap", "money", "offer", "viagra"};
    judge.base.GoodWords = {"meeting", "project", "report"};
    return judge;
}

} // namespace

class tst_MessageJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entrySize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("small") << qint64(7) << QByteArray("7 ");
        // Digits are grouped in threes from the right, and a blank always follows the last group,
        // even when there is only one.
        QTest::newRow("thousands") << qint64(1025) << QByteArray("1 025 ");
        QTest::newRow("exact groups") << qint64(123456) << QByteArray("123 456 ");
        QTest::newRow("millions") << qint64(12345678) << QByteArray("12 345 678 ");
    }
    void entrySize()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, text);
        QCOMPARE(classify::FormatEntrySize(size), text);
    }

    void bandsFollowTheThresholds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("probability");
        QTest::addColumn<int>("judgeClass");
        QTest::addColumn<QByteArray>("spamMark");
        // Seven spam words and three good ones make 7 of 10, hence 70. Repeated words count each
        // time: counted once, the body would have 4 spam words against 3 good ones and give 57.
        QTest::newRow("70 is spam") << QByteArray("cheap money offer viagra cheap money offer meeting project report")
                                    << QByteArray("70") << int(JudgeClass::Spam) << QByteArray("1");
        QTest::newRow("30 is not spam") << QByteArray("cheap money offer meeting project report meeting project report meeting")
                                        << QByteArray("30") << int(JudgeClass::NotSpam) << QByteArray("0");
        // Without a single known word there is nothing to weigh, and the result is the middle
        // value, 50. An unsure message gets no spam mark.
        QTest::newRow("unknown words are unsure") << QByteArray("nothing known here")
                                                  << QByteArray("50") << int(JudgeClass::Unsure) << QByteArray("0");
    }
    void bandsFollowTheThresholds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, probability);
        QFETCH(int, judgeClass);
        QFETCH(QByteArray, spamMark);
        const auto result = classify::JudgeMessage(message("x@y.zz", "Hi", body), baseJudge());
        QCOMPARE(result.entry[classify::kProbability], probability);
        QCOMPARE(int(result.judgeClass), judgeClass);
        QCOMPARE(result.entry[classify::kSpamMark], spamMark);
        QCOMPARE(result.entry[classify::kDeleteMark], spamMark); // chAIDelSpam on
    }

    void spamWithoutDeletion()
    {
        MessageJudge judge = baseJudge();
        judge.settings.deleteSpam = false;
        const auto result = classify::JudgeMessage(message("x@y.zz", "Hi", "cheap money offer viagra"), judge);
        // The spam mark is the verdict and the delete mark its consequence. With deleteSpam off
        // the message is still marked as spam but stays undeleted.
        QCOMPARE(result.entry[classify::kSpamMark], QByteArray("1"));
        QCOMPARE(result.entry[classify::kDeleteMark], QByteArray("0"));
    }

    void entryFields()
    {
        const QByteArray raw = message("\"Ivan Petrov\" <ivan@example.com>", "=?koi8-r?B?8NLJ18XU?=",
                                       "see you at meeting@example.org soon");
        const auto result = classify::JudgeMessage(raw, baseJudge());
        const auto &e = result.entry;
        QCOMPARE(e.size(), 13);
        // The quotes around the display name are dropped, and in the next field the recipients are
        // joined by a comma without the blank that the header has.
        QCOMPARE(e[classify::kFrom], QByteArray("Ivan Petrov <ivan@example.com>"));
        QCOMPARE(e[classify::kTo], QByteArray("a@example.com,b@example.com"));
        QCOMPARE(e[classify::kSubject], QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2")); // "Привет" from KOI8-R
        QCOMPARE(e[classify::kDate], QByteArray("15.12.2026"));
        QCOMPARE(e[classify::kSize], classify::FormatEntrySize(result.size));
        // Makes sure that the size was really measured. Without this, a size left at zero would
        // agree with its own formatted text above.
        QVERIFY(result.size > 0);
        QCOMPARE(e[classify::kWhiteListMark], QByteArray("0"));
        QCOMPARE(e[classify::kAttachments], QByteArray("0"));
        QCOMPARE(e[classify::kFoundAddress], QByteArray("1"));
        QCOMPARE(e[classify::kColour], QByteArray("d"));
        QCOMPARE(e[classify::kVirusName], QByteArray());
    }

    void utf8SubjectIsConverted()
    {
        const QByteArray raw = message("x@y.zz", "=?utf-8?B?0J/RgNC40LLQtdGC?=", "body");
        const auto result = classify::JudgeMessage(raw, baseJudge());
        // The same six CP1251 bytes as from the KOI8-R subject above: entries hold CP1251 whatever
        // charset the mail used.
        QCOMPARE(result.entry[classify::kSubject], QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    }

    void headersOnlyScoresTheSubject()
    {
        MessageJudge judge = baseJudge();
        judge.settings.headersOnly = true;
        const auto result = classify::JudgeMessage(
            message("x@y.zz", "cheap money", "meeting project report meeting project report"), judge);
        // The subject has two spam words and the body six good ones. Scoring both would give 2 of
        // 8, or 25, so 100 shows that the body was left out.
        QCOMPARE(result.entry[classify::kProbability], QByteArray("100"));
    }

    void whiteListedSenderSkipsAnalyzerAndRulesButNotViruses()
    {
        store::WhiteList whiteList;
        whiteList.AddWhiteListEntry("*@friends.org");
        store::RuleList rules;
        store::TRule deleteAll;
        deleteAll.Enabled = 1;
        // Both mails below have an address in their body, so this rule would apply to the
        // white-listed one too if its rules were run.
        deleteAll.Conditions[7] = 1; // found address
        deleteAll.Actions[3] = 1;
        rules.append(deleteAll);

        MessageJudge judge = baseJudge();
        // The judge keeps plain pointers, so the white list and the rules must outlive every
        // judging that uses them.
        judge.whiteList = &whiteList;
        judge.rules = &rules;
        judge.viruses = QList<classify::TVirusDef>{{"Worm", "cheap", ""}};
        // Turned off so that the virus found below cannot set the delete mark. The zeros then
        // speak for the analyzer and the rules alone.
        judge.settings.markVirusesForDeletion = false;
        const auto result = classify::JudgeMessage(
            message("Pal <pal@friends.org>", "Cheap", "cheap money x@example.com"), judge);
        QCOMPARE(int(result.judgeClass), int(JudgeClass::WhiteList));
        const auto &e = result.entry;
        QCOMPARE(e[classify::kProbability] + e[classify::kSpamMark] + e[classify::kDeleteMark], QByteArray("000"));
        QCOMPARE(e[classify::kWhiteListMark], QByteArray("1"));
        QCOMPARE(e[classify::kVirusName], QByteArray("Worm"));

        // The same message from a stranger: the rule fires, and the virus
        // marks it for deletion when asked to.
        judge.settings.markVirusesForDeletion = true;
        const auto stranger = classify::JudgeMessage(
            message("x@y.zz", "Cheap", "cheap money x@example.com"), judge);
        QCOMPARE(stranger.entry[classify::kDeleteMark], QByteArray("1"));
        QCOMPARE(stranger.entry[classify::kVirusName], QByteArray("Worm"));
    }

    void ruleActionsReachTheWhiteListAndTheSender()
    {
        store::WhiteList whiteList;
        store::RuleList rules;
        store::TRule rule;
        rule.Enabled = 1;
        rule.Conditions[5] = 1; // any size > 0 KB
        // Action 1 puts the sender on the white list and action 2 sends him ReplyMessage, as the
        // checks at the end show.
        rule.Actions[1] = 1;
        rule.Actions[2] = 1;
        rule.ReplyMessage = "Got it";
        rules.append(rule);
        QList<QByteArray> sentTo;
        MessageJudge judge = baseJudge();
        judge.whiteList = &whiteList;
        judge.rules = &rules;
        judge.accountUsesSmtp = true;
        judge.sendReply = [&](const QByteArray &, const QList<QByteArray> &to) { sentTo += to; };
        // Explaining a verdict acts on nothing, but names the rule.
        judge.rulesAct = false;
        judge.settings.explain = true;
        // The explaining run has to come first. The acting run puts the sender on the white list,
        // and the rules are skipped for a white-listed sender, so no rule would be left to name.
        const auto explained = classify::JudgeMessage(message("New <new@example.net>", "Hello", "text"), judge);
        QCOMPARE(explained.reason.rules.size(), 1);
        QVERIFY(!whiteList.MatchWhiteList("new@example.net"));
        QVERIFY(sentTo.isEmpty());

        judge.rulesAct = true;
        classify::JudgeMessage(message("New <new@example.net>", "Hello", "text"), judge);
        QVERIFY(whiteList.MatchWhiteList("new@example.net"));
        // The reply goes to the bare address, without the display name from the From header.
        QCOMPARE(sentTo, QList<QByteArray>{"new@example.net"});
    }

    void repliesAreSentAfterTheRuleListIsReleased()
    {
        store::RuleList rules;
        store::TRule rule;
        rule.Enabled = 1;
        rule.Conditions[5] = 1; // any size > 0 KB
        rule.Actions[2] = 1;
        rule.ReplyMessage = "Got it";
        rules.append(rule);
        MessageJudge judge = baseJudge();
        judge.rules = &rules;
        judge.accountUsesSmtp = true;
        int sent = 0;
        bool editedWhileSending = false;
        // Outlives the judging: a writer blocked by a held lock ends once it is released.
        std::future<bool> editor;
        judge.sendReply = [&](const QByteArray &, const QList<QByteArray> &) {
            // launch::async forces a thread of its own. A deferred task would not start until
            // get(), and the wait below would never report it as ready.
            ++sent;
            // The rule editor saving while a reply waits on a slow server.
            editor = std::async(std::launch::async, [&rules] { return rules.setEnabled(0, false); });
            // setEnabled() needs the rule list for itself. If judging still held it during this
            // callback, the editor would be stuck, the wait would run out after ten seconds and
            // the flag would stay false. The limit turns a deadlock into a failed check.
            editedWhileSending = editor.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        };
        classify::JudgeMessage(message("New <new@example.net>", "Hello", "text"), judge);
        // Has to be checked before editor.get(): if no reply was sent, the future was never
        // filled, and get() must not be called on it.
        QCOMPARE(sent, 1);
        QVERIFY(editedWhileSending);
        QVERIFY(editor.get());
    }
};

QTEST_GUILESS_MAIN(tst_MessageJudge)
#include "tst_MessageJudge.moc"
