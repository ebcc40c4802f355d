/*
 * Runs the built command-line program to learn, score, judge and calibrate mail, then checks the
 * resulting files with the library's own loaders. A mailbox has two analyzer files, word lists and
 * statistical counts; rgAnalyzerMode picks which one scores (0 the lists, 1 the counts), while
 * learning updates both. The cases create a TempDataDir, add the mailbox, run the command line
 * built by learnSome and go on from there. The order matters, since the mailbox is saved by the
 * test process itself and found by the child processes through the same directory.
 */
#include "archive/ArchiveStore.h"
#include "classify/AnalyzerBase.h"
#include "classify/RuleEvaluation.h"
#include "classify/StatisticalBase.h"
#include "core/AnalyzerModeFile.h"
#include "core/AtomicFile.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "core/SettingsFile.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace qv;

namespace {

using Run = test::CliRun;

Run cli(const test::TempDataDir &dir, const QStringList &args)
{
    return test::runCli(dir, args);
}

// The empty line ends the headers; without it the body would be read as more of them.
QByteArray message(const QByteArray &from, const QByteArray &subject, const QByteArray &body)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
}

// Returns the path of the written file, ready to be used as a command-line argument.
QString writeMessage(const test::TempDataDir &dir, const QString &name, const QByteArray &text)
{
    dir.write(name, text);
    return dir.file(name);
}

const QString kBox = QStringLiteral("box@example.com");

// Takes no directory, so a TempDataDir must exist before the call. A failed check in here leaves
// only this function: the case is marked as failed but runs on.
void addMailbox()
{
    store::AccountList accounts;
    store::TAccount account;
    account.Name = kBox.toLatin1();
    account.Server = "127.0.0.1";
    account.UserName = "box";
    QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
    QVERIFY(accounts.save());
}

// Five spam and five good messages learnt into the mailbox.
QStringList learnSome(const test::TempDataDir &dir)
{
    // Only builds the words; the caller runs them. --spam and --ham each apply to the files after
    // them, giving "learn --mailbox box --spam s0..s4 --ham h0..h4". Bodies repeat within a side,
    // so a body word such as pills is found in five spam and no good messages.
    QStringList args{QStringLiteral("learn"), QStringLiteral("--mailbox"), kBox, QStringLiteral("--spam")};
    for (int i = 0; i < 5; ++i)
        args << writeMessage(dir, QStringLiteral("s%1.eml").arg(i),
                             message("deals@spam.example", "Cheap pills " + QByteArray::number(i),
                                     "buy cheap pills online casino bonus"));
    args << QStringLiteral("--ham");
    for (int i = 0; i < 5; ++i)
        args << writeMessage(dir, QStringLiteral("h%1.eml").arg(i),
                             message("colleague@work.example", "Project " + QByteArray::number(i),
                                     "meeting notes for the project agenda"));
    return args;
}

} // namespace

class tst_cli_analyzer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relearnMovesMessagesToTheOtherSide()
    {
        test::TempDataDir dir;
        addMailbox();
        const QStringList learnt = learnSome(dir);
        Run run = cli(dir, learnt);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The word after --ham is the first good message, h0.eml, already learnt once as good.
        const QString goodFile = learnt.at(learnt.indexOf(QStringLiteral("--ham")) + 1);
        run = cli(dir, {QStringLiteral("learn"), QStringLiteral("--mailbox"), kBox, QStringLiteral("--relearn"),
                        QStringLiteral("--spam"), goodFile});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const auto counts = classify::LoadStatisticalBase(classify::statisticalBaseFile(kBox.toLatin1()));
        QVERIFY(counts.ok());
        // Moving one message turns 5 and 5 into 6 and 4. Counting it as new without taking it back
        // would give 6 and 5.
        QCOMPARE(counts.base.spamMessages, 6u);
        QCOMPARE(counts.base.hamMessages, 4u);
        // The pairs are spam count, then good count: meeting was in all five good messages, {0,
        // 5}, and one of them changed sides.
        QCOMPARE(counts.base.tokens.value("meeting"), (classify::TokenCounts{1, 4}));
        // Subject words are counted apart from body words, in lower case and with a prefix.
        QCOMPARE(counts.base.tokens.value("subj:project"), (classify::TokenCounts{1, 4}));
        // h0.eml has no such word, so its counts must not move.
        QCOMPARE(counts.base.tokens.value("pills"), (classify::TokenCounts{5, 0}));
    }

    void switchingModesKeepsBothFiles()
    {
        test::TempDataDir dir;
        addMailbox();
        Run run = cli(dir, learnSome(dir));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const auto counts = classify::LoadStatisticalBase(classify::statisticalBaseFile(kBox.toLatin1()));
        QVERIFY(counts.ok());
        // Mode 1 has not been set yet, so these counts come from learning with the word lists in
        // charge. That is why a later switch needs no new learning.
        QCOMPARE(counts.base.spamMessages, 5u);
        QCOMPARE(counts.base.hamMessages, 5u);
        QCOMPARE(counts.base.tokens.value("pills"), (classify::TokenCounts{5, 0}));

        const QString probe = writeMessage(dir, QStringLiteral("probe.eml"),
                                           message("deals@spam.example", "Offer", "cheap pills today"));
        const QByteArray classic = cli(dir, {QStringLiteral("score"), QStringLiteral("--mailbox"), kBox, probe}).out;
        // cheap and pills count for spam, today half each way: 2.5 of 3.
        QVERIFY2(classic.startsWith("83 spam"), classic.constData());

        run = cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                        QStringLiteral("1")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The mode must not enlarge the settings file, whose size is fixed; it is kept in a small
        // text file of its own, read below.
        QCOMPARE(QFileInfo(core::SettingsFile::path()).size(), qint64(core::SettingsFile::kPayloadSize + 2));
        QByteArray modeFile;
        QVERIFY(core::readWholeFile(core::AnalyzerModeFile::path(), modeFile));
        QCOMPARE(modeFile, QByteArray("rgAnalyzerMode=1\n"));
        run = cli(dir, {QStringLiteral("--json"), QStringLiteral("settings"), QStringLiteral("show")});
        QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("rgAnalyzerMode")).toInt(), 1);
        // Only 0 and 1 name a mode, so 2 is refused with exit code 1.
        QCOMPARE(cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                           QStringLiteral("2")}).exitCode,
                 1);

        const QByteArray statistical =
            cli(dir, {QStringLiteral("score"), QStringLiteral("--mailbox"), kBox, probe}).out;
        QVERIFY2(statistical.startsWith("9") || statistical.startsWith("100"), statistical.constData());
        QVERIFY(statistical.contains(" spam "));

        // Learning in statistical mode still keeps the word lists.
        const QString newSpam = writeMessage(dir, QStringLiteral("n.eml"),
                                             message("deals@spam.example", "Lottery", "lottery winner jackpot"));
        QCOMPARE(cli(dir, {QStringLiteral("learn"), QStringLiteral("--mailbox"), kBox, QStringLiteral("--spam"),
                           newSpam}).exitCode,
                 0);
        // jackpot occurs only in n.eml, so finding it here shows that this learning reached the
        // word lists in mode 1.
        const auto lists = classify::LoadAnalyzerBase(store::AccountList::baseFile(kBox.toLatin1()));
        QVERIFY(lists.base.SpamWords.contains("jackpot"));
        // The five from learnSome plus n.eml.
        QCOMPARE(classify::LoadStatisticalBase(classify::statisticalBaseFile(kBox.toLatin1())).base.spamMessages,
                 6u);

        QCOMPARE(cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                           QStringLiteral("0")}).exitCode,
                 0);
        // None of the words learnt since occur in the probe, so going back to mode 0 must give the
        // very same output as before.
        QCOMPARE(cli(dir, {QStringLiteral("score"), QStringLiteral("--mailbox"), kBox, probe}).out, classic);
    }

    void explainNamesWhatDecided()
    {
        test::TempDataDir dir;
        addMailbox();
        QCOMPARE(cli(dir, learnSome(dir)).exitCode, 0);
        const QString probe = writeMessage(dir, QStringLiteral("probe.eml"),
                                           message("deals@spam.example", "Offer", "cheap pills today"));
        // Both analyzers have to name the same words for this probe, though their weights may be
        // written differently.
        for (const char *mode : {"0", "1"}) {
            QCOMPARE(cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                               QString::fromLatin1(mode)}).exitCode,
                     0);
            const Run run = cli(dir, {QStringLiteral("judge"), QStringLiteral("--mailbox"), kBox,
                                      QStringLiteral("--explain"), probe});
            QVERIFY2(run.exitCode == 0, run.err.constData());
            // pills was seen in spam only, so its weight is 100 or begins with a 9.
            QVERIFY2(run.out.contains("word: pills 100") || run.out.contains("word: pills 9"), run.out.constData());
            QVERIFY2(run.out.contains("word: cheap"), run.out.constData());
            // today was never learnt, so it speaks for neither side and must not appear as a
            // reason.
            QVERIFY(!run.out.contains("word: today"));
        }
        // Runs in mode 1, the last one set by the loop.
        const Run plain = cli(dir, {QStringLiteral("judge"), QStringLiteral("--mailbox"), kBox, probe});
        QVERIFY(!plain.out.contains("Reason"));

        store::WhiteList whiteList;
        // The entry is the probe's sender. The message still contains spam words, but the reason
        // given must now be the white list entry.
        whiteList.replaceEntries({"deals@spam.example"});
        QVERIFY(whiteList.save());
        const Run white = cli(dir, {QStringLiteral("--json"), QStringLiteral("judge"), QStringLiteral("--mailbox"),
                                    kBox, QStringLiteral("--explain"), probe});
        const QJsonObject reason =
            QJsonDocument::fromJson(white.out).object().value(QStringLiteral("Reason")).toObject();
        QCOMPARE(reason.value(QStringLiteral("WhiteList")).toString(), QStringLiteral("deals@spam.example"));
    }

    // Both analyzer files of the mailbox go back together, and a copy that
    // does not read is refused with a failing exit rather than written.
    void basesDefaultAndRollbackTreatBothFiles()
    {
        test::TempDataDir dir;
        // The base that "bases default" installs: one word a side and none from learnSome, so it
        // cannot be confused with what was learnt.
        classify::AnalyzerBase shipped;
        shipped.SpamWords = {"viagra"};
        shipped.GoodWords = {"hello"};
        dir.write(QStringLiteral("default.sdb"), classify::serializeAnalyzerBase(shipped));
        addMailbox();
        QCOMPARE(cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                           QStringLiteral("1")}).exitCode,
                 0);
        QCOMPARE(cli(dir, learnSome(dir)).exitCode, 0);
        const QString probe = writeMessage(dir, QStringLiteral("probe.eml"),
                                           message("deals@spam.example", "Offer", "cheap pills today"));
        // The output starts with the number, as in "83 spam", so the text before the first blank
        // is the score.
        const auto score = [&dir, &probe] {
            const QByteArray out = cli(dir, {QStringLiteral("score"), QStringLiteral("--mailbox"), kBox, probe}).out;
            return out.left(out.indexOf(' ')).toInt();
        };
        QVERIFY(score() >= 90);

        Run run = cli(dir, {QStringLiteral("bases"), QStringLiteral("default"), kBox});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString countsPath = classify::statisticalBaseFile(kBox.toLatin1());
        // The default base brings word lists only, so the counts must become empty. Left alone,
        // they would go on scoring in mode 1 as if nothing had been reset.
        QCOMPARE(classify::LoadStatisticalBase(countsPath).base, classify::StatisticalBase{});
        QCOMPARE(classify::LoadAnalyzerBase(store::AccountList::baseFile(kBox.toLatin1())).base, shipped);
        // With no counts left, nothing marks the probe as clear spam any more.
        QVERIFY(score() < 90);

        // Learns again, so that the mailbox has counts worth protecting when the rollback fails.
        QCOMPARE(cli(dir, learnSome(dir)).exitCode, 0);
        QByteArray learntCounts;
        QVERIFY(core::readWholeFile(countsPath, learntCounts));
        core::RecordContainer journal;
        QVERIFY(journal.load(core::journalPath()));
        // Replaces the journal's copy of the counts with bytes that do not parse. The word lists'
        // copy is not touched, so only one of the two files stands in the way.
        QVERIFY(journal.put(classify::statisticalBaseKey(kBox.toLatin1()), "damaged copy"));
        QVERIFY(journal.save(core::journalPath()));
        run = cli(dir, {QStringLiteral("bases"), QStringLiteral("rollback"), kBox});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
        // Nothing on the normal output: a refused rollback must not report success for either
        // file.
        QVERIFY(run.out.isEmpty());
        QByteArray countsAfter;
        QVERIFY(core::readWholeFile(countsPath, countsAfter));
        // Byte for byte what it was before the attempt, so the damaged copy was turned down before
        // anything was written over the counts.
        QCOMPARE(countsAfter, learntCounts);
        QVERIFY(score() >= 90);
    }

    void calibrateSuggestsFromTheArchive()
    {
        test::TempDataDir dir;
        addMailbox();
        QCOMPARE(cli(dir, learnSome(dir)).exitCode, 0);
        QList<archive::ArchiveItem> items;
        for (int i = 0; i < 6; ++i) {
            // Even numbers are spam: 0, 2 and 4 against 1, 3 and 5, which gives the three of each
            // expected below.
            const bool spam = i % 2 == 0;
            // Starts with all fields empty; only the spam mark and the subject are filled in.
            QList<QByteArray> entry(classify::kEntryFieldCount);
            entry[classify::kSpamMark] = spam ? "1" : "0";
            entry[classify::kSubject] = "archived";
            items.append(archive::BuildArchiveEntry(
                entry, spam ? message("deals@spam.example", "Pills", "cheap pills online casino")
                            : message("colleague@work.example", "Agenda", "project meeting notes agenda")));
        }
        QVERIFY(archive::AppendToArchive(archive::liveArchiveBase(), items));
        QCOMPARE(cli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("rgAnalyzerMode"),
                           QStringLiteral("1")}).exitCode,
                 0);
        const Run run = cli(dir, {QStringLiteral("--json"), QStringLiteral("bases"), QStringLiteral("calibrate"), kBox});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject object = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(object.value(QStringLiteral("ArchivedSpam")).toInt(), 3);
        QCOMPARE(object.value(QStringLiteral("ArchivedGood")).toInt(), 3);
        const QJsonObject suggested = object.value(QStringLiteral("Suggested")).toObject();
        // These are fractions, shown as 100.0% in the text output. The archived mails reuse learnt
        // words, so the two sides separate completely.
        QCOMPARE(suggested.value(QStringLiteral("SpamCaught")).toDouble(), 1.0);
        QCOMPARE(suggested.value(QStringLiteral("HamAsSpam")).toDouble(), 0.0);
        // The gap between the two limits is where a message counts as unsure.
        QVERIFY(suggested.value(QStringLiteral("Low")).toInt() < suggested.value(QStringLiteral("High")).toInt());
        const int high = suggested.value(QStringLiteral("High")).toInt();
        const int slider = suggested.value(QStringLiteral("Slider1")).toInt();
        // Slider positions have a scale of their own, so Slider1 is checked by converting it back:
        // ComputeThresholds must turn it into the suggested High, which it returns in low.
        QCOMPARE(classify::ComputeThresholds(slider, slider).low, high);
        // Five learnt messages a side are too few to trust.
        QVERIFY(object.value(QStringLiteral("Warning")).toString().contains(QLatin1String("few messages")));

        const Run text = cli(dir, {QStringLiteral("bases"), QStringLiteral("calibrate"), kBox});
        QVERIFY2(text.exitCode == 0, text.err.constData());
        // value() gives an empty line when the output is too short, so a check fails instead of
        // reading past the end.
        const QList<QByteArray> lines = text.out.split('\n');
        QCOMPARE(lines.value(0), "box@example.com: statistical analyzer; learnt 5 spam and 5 good messages");
        QVERIFY(lines.value(1).startsWith("warning: few messages learnt as not spam (5)"));
        QCOMPARE(lines.value(2), "archived messages scored: 3 spam, 3 good");
        // No limits were set in this case, so these are the defaults: a score of 25 is not spam,
        // 50 is unsure and 83 is spam.
        QVERIFY2(lines.value(3).startsWith("now: not spam up to 30, spam from 70 (sliders 250, 105): "), lines.value(3));
        QVERIFY2(lines.value(4).startsWith("suggested: not spam up to ")
                     && lines.value(4).contains("spam caught 100.0%, spam unsure 0.0%, good mail judged spam 0.0%"),
                 lines.value(4));
    }
};

// No GUI is needed, as the work happens in child processes and in files.
QTEST_GUILESS_MAIN(tst_cli_analyzer)
#include "tst_cli_analyzer.moc"
