/*
 * Covers the chi-square analyzer from its arithmetic to its use in JudgeMessage. Per-token message
 * counts become probabilities, the strongest of these are combined into one indicator, and the
 * indicator is mapped onto the percentage scale that the thresholds use. Learning adds a message's
 * tokens to the counts, and unlearning takes them back. The base is loaded, changed and saved as a
 * whole, so a failed load or save must leave the old file untouched. The last test drives both
 * analyzers from the same samples and switches between them by settings.
 */
#include "classify/JudgeSetup.h"
#include "classify/StatisticalAnalyzer.h"
#include "classify/StatisticalIndex.h"
#include "core/AtomicFile.h"
#include "store/TAccount.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace qv;
using classify::StatisticalBase;
using classify::TokenCounts;

namespace {

// Two spam and two good messages: "free" and "money" only in spam,
// "meeting" only in good mail, "the" in one of each.
StatisticalBase handMadeBase()
{
    StatisticalBase base;
    base.spamMessages = 2;
    base.hamMessages = 2;
    // The pair is the spam count followed by the ham count, each a number of messages and so no
    // larger than the totals above.
    base.tokens.insert("free", {2, 0});
    base.tokens.insert("money", {2, 0});
    base.tokens.insert("meeting", {0, 2});
    base.tokens.insert("the", {1, 1});
    return base;
}

// All samples share the subject "subject line". Its tokens therefore turn up on both sides
// whenever a test learns spam and good mail, which makes them neutral.
classify::LearnSample sample(const QByteArray &body, bool spam, const QByteArray &sender = "a@example.org")
{
    return {"subject line", body, spam, sender};
}

} // namespace

class tst_StatisticalAnalyzer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Gives the upper tail of the distribution. For even degrees it is a finite sum: with m = x2 /
    // 2, e^-m times the first degrees / 2 terms of the series for e^m. For 10 and 6 degrees, m is
    // 5 and the value is e^-5 * (1 + 5 + 12.5) = 0.12465.
    void chiSquareQ_data()
    {
        QTest::addColumn<double>("x2");
        QTest::addColumn<int>("degrees");
        QTest::addColumn<double>("expected");
        QTest::newRow("zero") << 0.0 << 2 << 1.0;
        QTest::newRow("2, 2 degrees: e^-1") << 2.0 << 2 << 0.36787944117144233;
        QTest::newRow("4, 4 degrees: 3e^-2") << 4.0 << 4 << 0.4060058497098381;
        QTest::newRow("10, 6 degrees") << 10.0 << 6 << 0.12465201948308113;
    }
    void chiSquareQ()
    {
        QFETCH(double, x2);
        QFETCH(int, degrees);
        QFETCH(double, expected);
        QVERIFY(qAbs(classify::ChiSquareQ(x2, degrees) - expected) < 1e-12);
    }

    // The expected values follow from two tail probabilities, one from the product of all p and
    // one from the product of all 1 - p, each with two degrees per clue. The result is (1 + first
    // - second) / 2. For a single clue of 0.9 the tails are 0.9 and 0.1, which gives 0.9 back.
    void combine_data()
    {
        QTest::addColumn<QList<double>>("probabilities");
        QTest::addColumn<double>("expected");
        QTest::newRow("no clue") << QList<double>{} << 0.5;
        QTest::newRow("one clue is itself") << QList<double>{0.9} << 0.9;
        QTest::newRow("two strong spam clues") << QList<double>{0.99, 0.99} << 0.999389817151418;
        // Both products are 0.09, so the two tails are equal and cancel to exactly the middle.
        QTest::newRow("opposite clues cancel") << QList<double>{0.9, 0.1} << 0.5;
        QTest::newRow("three good clues") << QList<double>{0.2, 0.3, 0.25} << 0.13394486947385492;
        // A single strong good clue pulls the 0.9994 of the two spam clues down to 0.577. Strong
        // evidence on both sides ends near the middle and is not outvoted by number.
        QTest::newRow("two spam one good") << QList<double>{0.99, 0.99, 0.01} << 0.577375112304056;
        QTest::newRow("weak clues agree") << QList<double>{0.6, 0.6, 0.6} << 0.6594610277718156;
    }
    void combine()
    {
        QFETCH(QList<double>, probabilities);
        QFETCH(double, expected);
        // On failure the actual value is printed with 17 digits, enough to see a deviation as
        // small as the tolerance.
        QVERIFY2(qAbs(classify::ChiSquareCombine(probabilities) - expected) < 1e-9,
                 qPrintable(QString::number(classify::ChiSquareCombine(probabilities), 'g', 17)));
    }

    // The raw ratio is pulled towards 0.5 with a weight of 0.45: (0.45 * 0.5 + n * p) / (0.45 +
    // n), where n is the number of messages that hold the token. Three spam messages out of three
    // give (0.225 + 3) / 3.45. A token never seen has n = 0 and stays at 0.5.
    void tokenProbability_data()
    {
        QTest::addColumn<quint32>("spam");
        QTest::addColumn<quint32>("ham");
        QTest::addColumn<quint32>("spamMessages");
        QTest::addColumn<quint32>("hamMessages");
        QTest::addColumn<double>("expected");
        QTest::newRow("unknown: assumed 0.5") << 0u << 0u << 3u << 3u << 0.5;
        QTest::newRow("3 of 3 spam, no ham") << 3u << 0u << 3u << 3u << 3.225 / 3.45;
        // One spam message out of 1 weighs more than one good message out of 2: p is 1 / (1 + 0.5)
        // = 2/3, and (0.225 + 2 * 2/3) / 2.45 = 0.636. Comparing plain counts would give 0.5.
        QTest::newRow("ratios, not counts") << 1u << 1u << 1u << 2u << 0.6360544217687074;
        QTest::newRow("only ham") << 0u << 4u << 10u << 10u << 0.225 / 4.45;
    }
    void tokenProbability()
    {
        QFETCH(quint32, spam);
        QFETCH(quint32, ham);
        QFETCH(quint32, spamMessages);
        QFETCH(quint32, hamMessages);
        QFETCH(double, expected);
        QVERIFY(qAbs(classify::TokenSpamProbability({spam, ham}, spamMessages, hamMessages) - expected) < 1e-12);
    }

    // The mapping is a chain of straight lines through 0, 30, 50, 70 and 100 at the indicators 0,
    // 0.2, 0.5, 0.95 and 1. It lets the user's percentage thresholds keep their meaning although
    // the cut-offs of the indicator are not symmetrical.
    void indicatorProbability_data()
    {
        QTest::addColumn<double>("indicator");
        QTest::addColumn<double>("expected");
        QTest::newRow("certain good") << 0.0 << 0.0;
        QTest::newRow("half-way to the good cut-off") << 0.1 << 15.0;
        QTest::newRow("good cut-off: the not-spam threshold") << 0.2 << 30.0;
        QTest::newRow("no evidence: the middle") << 0.5 << 50.0;
        // 0.725 lies half-way between 0.5 and 0.95, so the result is half-way between 50 and 70.
        QTest::newRow("between middle and spam cut-off") << 0.725 << 60.0;
        QTest::newRow("spam cut-off: the spam threshold") << 0.95 << 70.0;
        QTest::newRow("certain spam") << 1.0 << 100.0;
        QTest::newRow("out of range is clamped") << 1.5 << 100.0;
    }
    void indicatorProbability()
    {
        QFETCH(double, indicator);
        QFETCH(double, expected);
        QVERIFY2(qAbs(classify::IndicatorProbability(indicator) - expected) < 1e-9,
                 qPrintable(QString::number(classify::IndicatorProbability(indicator), 'g', 17)));
    }

    void scoreHandMadeBase_data()
    {
        QTest::addColumn<QList<QByteArray>>("tokens");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<QByteArray>>("clues");
        // "free"/"money": (0.225 + 2) / 2.45 = 0.908163...; two of them
        // combine to 0.96748, which lies 0.01748 of 0.05 above the spam
        // cut-off 0.95: 70 + 30 * 0.3496 = 80.49; "the" sits at 0.5 and
        // never counts.
        QTest::newRow("two spam words") << QList<QByteArray>{"free", "money", "the"} << 80
                                        << QList<QByteArray>{"free", "money"};
        // The two probabilities are 0.908 and 0.092, mirror images around 0.5, so they cancel.
        // Both are still reported as clues.
        QTest::newRow("one spam, one good word") << QList<QByteArray>{"free", "meeting"} << 50
                                                 << QList<QByteArray>{"free", "meeting"};
        // "meeting" has 0.225 / 2.45 = 0.0918 and, as the only clue, is the indicator itself: 30 *
        // 0.0918 / 0.2 = 13.8, stored as 14. "unknown" stays at 0.5 and is left out.
        QTest::newRow("only good") << QList<QByteArray>{"meeting", "unknown"} << 14 << QList<QByteArray>{"meeting"};
        QTest::newRow("nothing known") << QList<QByteArray>{"the", "unknown"} << 50 << QList<QByteArray>{};
    }
    void scoreHandMadeBase()
    {
        QFETCH(QList<QByteArray>, tokens);
        QFETCH(int, stored);
        QFETCH(QList<QByteArray>, clues);
        const classify::StatisticalScore score = classify::ScoreTokens(tokens, handMadeBase());
        QCOMPARE(classify::RoundProbability(score.probability), stored);
        QList<QByteArray> named;
        for (const classify::WordClue &clue : score.clues)
            named.append(clue.token);
        // The order of the clues is compared too, so tokens of equal strength must come out in the
        // same order each time.
        QCOMPARE(named, clues);
    }

    // The index must give the same answer as computing from the counts, but it stores only tokens
    // far enough from 0.5. An empty result means "does not count", whether the token is neutral or
    // was never learned.
    void indexHoldsOnlyTokensThatCount()
    {
        StatisticalBase base = handMadeBase();
        // Many tokens, so that probes run past collisions.
        for (int i = 0; i < 5000; ++i)
            base.tokens.insert("filler" + QByteArray::number(i), {quint32(i % 3), quint32(i % 2)});
        // The filler counts repeat every six tokens and include {0, 0} and {1, 1}, which are
        // neutral with equal message totals. So the index has to leave out some of the fillers and
        // keep others.
        const classify::StatisticalIndex index(base);
        QVERIFY(qAbs(*index.probability("free") - 2.225 / 2.45) < 1e-12);
        QVERIFY(qAbs(*index.probability("meeting") - 0.225 / 2.45) < 1e-12);
        QVERIFY(!index.probability("the"));      // at 0.5: never counts
        QVERIFY(!index.probability("unknown"));
        QVERIFY(!index.probability(""));
        QVERIFY(!index.probability("fre"));       // a prefix is another token
        for (int i = 0; i < 5000; ++i) {
            const QByteArray token = "filler" + QByteArray::number(i);
            const double expected =
                classify::TokenSpamProbability(base.tokens.value(token), base.spamMessages, base.hamMessages);
            const auto found = index.probability(token);
            // The boundary belongs to the tokens that count: a distance exactly equal to
            // minimumStrength is enough.
            QCOMPARE(found.has_value(), qAbs(expected - 0.5) >= classify::StatisticalParameters().minimumStrength);
            if (found)
                QCOMPARE(*found, expected);
        }
    }

    // A weak token has (0.225 + 4) / 10.45 = 0.404 and a strong one (0.225 + 10) / 10.45 = 0.978,
    // so their distances from 0.5 are 0.096 and 0.478.
    void strongestCluesOnly()
    {
        // 200 weak good tokens and 150 strong spam ones: only the 150
        // strongest count.
        StatisticalBase base;
        base.spamMessages = 10;
        base.hamMessages = 10;
        QList<QByteArray> tokens;
        // The weak tokens go in first, so the strong ones cannot lead the clues merely by their
        // place in the input.
        for (int i = 0; i < 200; ++i) {
            base.tokens.insert("weak" + QByteArray::number(i), {4, 6});
            tokens.append("weak" + QByteArray::number(i));
        }
        for (int i = 0; i < 150; ++i) {
            base.tokens.insert("strong" + QByteArray::number(i), {10, 0});
            tokens.append("strong" + QByteArray::number(i));
        }
        const classify::StatisticalScore score = classify::ScoreTokens(tokens, base);
        QCOMPARE(score.clues.size(), 150);
        // Checking the first and the last clue covers both ends of the list, where a weak token
        // would show up.
        QVERIFY(score.clues.first().token.startsWith("strong"));
        QVERIFY(score.clues.last().token.startsWith("strong"));
        QCOMPARE(classify::RoundProbability(score.probability), 100);
    }

    // Rows list some tokens that must appear and some that must not, not the full result, so a row
    // stays valid when a message yields further tokens.
    void tokens_data()
    {
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("present");
        QTest::addColumn<QList<QByteArray>>("absent");
        // Three letters are enough here, unlike in ExtractWords, so "off" is kept and "at" is not.
        // An apostrophe or hyphen inside a word does not split it.
        QTest::newRow("words lower-cased, short ones dropped")
            << QByteArray() << QByteArray() << QByteArray("Cheap PILLS at 50% off, it's don't-miss")
            << QList<QByteArray>{"cheap", "pills", "off", "it's", "don't-miss"} << QList<QByteArray>{"at", "50%"};
        QTest::newRow("cyrillic and yo are letters")
            << QByteArray() << QByteArray() << QByteArray("\xc5\xd9\xb8 \xcf\xd0\xc8\xc2\xc5\xd2")
            << QList<QByteArray>{"\xe5\xf9\xb8", "\xef\xf0\xe8\xe2\xe5\xf2"} << QList<QByteArray>{};
        // A link gives its whole host and also the last two labels of it, both lower-cased and
        // marked url:. The host is not split into plain words, so "click" must not appear, and
        // &nbsp; only separates.
        QTest::newRow("tags give no words, their links give hosts")
            << QByteArray() << QByteArray()
            << QByteArray("<html><body bgcolor=\"white\"><a href=\"http://Click.Example.COM/x?id=1\">Offer</a>"
                          "&nbsp;now</body></html>")
            << QList<QByteArray>{"offer", "now", "url:click.example.com", "url:example.com"}
            << QList<QByteArray>{"html", "body", "bgcolor", "white", "href", "nbsp", "x?id", "click"};
        QTest::newRow("a URL in text gives its host, not its path")
            << QByteArray() << QByteArray() << QByteArray("see www.shop.example.ru/buy/pills today")
            << QList<QByteArray>{"see", "today", "url:www.shop.example.ru", "url:example.ru"}
            << QList<QByteArray>{"buy", "pills"};
        // Marked words are kept apart from the same words in the body: "hello" occurs only in the
        // subject, so the plain token must be absent. The sender gives both the full address and
        // its domain.
        QTest::newRow("subject and sender marked")
            << QByteArray("Hello Friend") << QByteArray("Bob@Example.org") << QByteArray("body")
            << QList<QByteArray>{"subj:hello", "subj:friend", "from:bob@example.org", "from:@example.org", "body"}
            << QList<QByteArray>{"hello"};
        // The token keeps the first letter and the length rounded down to tens, so 57 letters give
        // a50. Long runs of similar length then share one token instead of filling the base with
        // strings seen once.
        QTest::newRow("long runs become one skip token")
            << QByteArray() << QByteArray() << (QByteArray(57, 'A') + " end")
            << QList<QByteArray>{"skip:a50", "end"} << QList<QByteArray>{QByteArray(57, 'a')};
    }
    void tokens()
    {
        QFETCH(QByteArray, subject);
        QFETCH(QByteArray, sender);
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, present);
        QFETCH(QList<QByteArray>, absent);
        const QList<QByteArray> tokens = classify::MessageTokens({subject, sender, body}, 300);
        for (const QByteArray &t : present)
            QVERIFY2(tokens.contains(t), t.constData());
        for (const QByteArray &t : absent)
            QVERIFY2(!tokens.contains(t), t.constData());
        QVERIFY(std::is_sorted(tokens.begin(), tokens.end()));
        // No token may appear twice, so that one message adds at most one to the count of a token,
        // however often it repeats the word.
        QVERIFY(std::adjacent_find(tokens.begin(), tokens.end()) == tokens.end());
    }

    // Only some header fields give tokens. Dates, message ids, the mailbox separator line "From
    // ...", recipients and list ids must leave none.
    void headerFieldTokens()
    {
        // 400 words are meant to exceed kMaxHeaderTokens. The field stands last in the list, after
        // the fields whose tokens are checked by name.
        QByteArray many = "X-Words:";
        for (int i = 0; i < 400; ++i)
            many += " word" + QByteArray::number(i);
        const QList<QByteArray> tokens = classify::MessageTokens(
            {{}, {}, {},
             {"X-Mailer: Bulk Mailer 5.0", "Received: from Relay.Example.NET by mx", "Date: Mon, 1 Jul 2002",
              "Message-ID: <unique123@host>", "From fork@xent.com  Thu Aug  1 00:10:01 2002",
              "To: me@home.example", "List-Id: <users.lists.example>", many}},
            300);
        for (const QByteArray &t : {QByteArray("x-mailer:bulk"), QByteArray("x-mailer:mailer"),
                                    QByteArray("received:relay.example.net"), QByteArray("received:from")})
            QVERIFY2(tokens.contains(t), t.constData());
        for (const QByteArray &t : tokens) {
            QVERIFY2(!t.startsWith("date:") && !t.startsWith("message-id:") && !t.startsWith("from fork")
                         && !t.startsWith("to:") && !t.startsWith("list-id:"),
                     t.constData());
        }
        // Subject, sender and body are empty, so any token with a colon comes from the header
        // fields. Their number must reach the cap exactly.
        const auto headerWords = std::count_if(tokens.begin(), tokens.end(),
                                               [](const QByteArray &t) { return t.contains(':'); });
        QCOMPARE(headerWords, qsizetype(classify::kMaxHeaderTokens));
    }

    // Unlearning has to be the exact inverse of learning, for the message totals as well as for
    // the token counts. Otherwise each re-marked message would leave a remainder in the base.
    void learnUnlearnRoundTrip()
    {
        const QList<QByteArray> a = classify::SampleTokens(sample("cheap pills online", true), 300);
        const QList<QByteArray> b = classify::SampleTokens(sample("team meeting tomorrow", false), 300);
        StatisticalBase onlyB;
        classify::LearnTokens(onlyB, b, false);
        StatisticalBase both = onlyB;
        classify::LearnTokens(both, a, true);
        QCOMPARE(both.spamMessages, 1u);
        QCOMPARE(both.hamMessages, 1u);
        QCOMPARE(both.tokens.value("pills"), (TokenCounts{1, 0}));
        // Both samples have the same subject, so this token was counted once on each side.
        QCOMPARE(both.tokens.value("subj:subject"), (TokenCounts{1, 1}));
        // The last argument turns learning into unlearning. The spam flag must be the one used
        // when the message was learned, or the counts of the wrong side would be reduced.
        classify::LearnTokens(both, a, true, true);
        QCOMPARE(both, onlyB);
        // Re-marking: unlearn as spam, learn as good.
        classify::LearnTokens(both, a, true);
        classify::LearnTokens(both, a, true, true);
        classify::LearnTokens(both, a, false);
        QCOMPARE(both.hamMessages, 2u);
        QCOMPARE(both.spamMessages, 0u);
        QCOMPARE(both.tokens.value("pills"), (TokenCounts{0, 1}));
    }

    // The loaded base is compared with one built in memory by LearnTokens from the same samples,
    // so saving and loading may neither lose nor alter a count. The third sample brings bytes
    // outside ASCII into the tokens.
    void fileRoundTrip()
    {
        // Must exist before the path is asked for: the tests below reach the file of
        // statisticalBaseFile("box") through this folder, as db/box.swc.
        test::TempDataDir dir;
        const QString path = classify::statisticalBaseFile("box");
        QVERIFY(path.endsWith(QLatin1String("box.swc")));
        const QList<classify::LearnSample> samples = {sample("cheap pills online", true),
                                                      sample("team meeting tomorrow", false),
                                                      sample("\xc4\xe5\xf8\xe5\xe2\xfb\xe5 pills", true)};
        QCOMPARE(classify::LearnStatisticalMailbox(path, samples, 300), QString());
        const classify::StatisticalBaseLoad loaded = classify::LoadStatisticalBase(path);
        QVERIFY(loaded.ok());
        StatisticalBase expected;
        for (const auto &s : samples)
            classify::LearnTokens(expected, classify::SampleTokens(s, 300), s.spam);
        QCOMPARE(loaded.base, expected);
        QCOMPARE(loaded.base.tokens.value("pills"), (TokenCounts{2, 0}));
        // A missing file is an empty base.
        QVERIFY(classify::LoadStatisticalBase(dir.file(QStringLiteral("db/none.swc"))).ok());
    }

    // Learning loads the base, adds the samples and saves the result. If a load error were taken
    // for an empty base, the save would replace everything learned so far with the counts of a
    // single message.
    void damagedFileIsNeverOverwritten()
    {
        test::TempDataDir dir;
        const QString path = classify::statisticalBaseFile("box");
        QCOMPARE(classify::LearnStatisticalMailbox(path, {sample("cheap pills online", true)}, 300), QString());
        QByteArray whole;
        QVERIFY(core::readWholeFile(path, whole));
        // What a crash half-way through a plain write would leave.
        const QByteArray half = whole.left(whole.size() / 2);
        dir.write(QStringLiteral("db/box.swc"), half);
        QString loadError;
        QVERIFY(!classify::LearnStatisticalMailbox(path, {sample("more words", false)}, 300, &loadError).isEmpty());
        QVERIFY(!loadError.isEmpty());
        // The damaged bytes are compared as they are, so even a rewrite that only shortened or
        // repaired the file would be noticed.
        QCOMPARE(dir.read(QStringLiteral("db/box.swc")), half);
    }

    // The old base must survive a save that fails, with the same bytes and still loadable.
    void failedSaveKeepsOldFile()
    {
        test::TempDataDir dir;
        const QString path = classify::statisticalBaseFile("box");
        QCOMPARE(classify::LearnStatisticalMailbox(path, {sample("cheap pills online", true)}, 300), QString());
        const QByteArray before = dir.read(QStringLiteral("db/box.swc"));
        // The folder refuses new files: the temporary file cannot be made,
        // as when the disk fills up mid-write.
        QFile::setPermissions(dir.file(QStringLiteral("db")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString error = classify::LearnStatisticalMailbox(path, {sample("more words here", false)}, 300);
        // Restored before any check, because a failed QCOMPARE leaves the function at once and
        // would leave behind a folder that cannot be cleaned up.
        QFile::setPermissions(dir.file(QStringLiteral("db")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Some users, such as root, can write in spite of the permissions. The save then succeeds
        // and there is no failure to examine.
        if (error.isEmpty())
            QSKIP("running with rights that ignore folder permissions");
        QCOMPARE(dir.read(QStringLiteral("db/box.swc")), before);
        QVERIFY(classify::LoadStatisticalBase(path).ok());
    }

    // Both bases are learned from the same samples, so the analyzer mode is the only thing that
    // differs between the rounds.
    void judgeUsesModeInForce()
    {
        test::TempDataDir dir;
        QDir().mkpath(dir.file(QStringLiteral("db")));
        QList<classify::LearnSample> samples;
        for (int i = 0; i < 5; ++i) {
            // The spam samples have their own sender, which gives the counts a sender token that
            // the good samples do not share.
            samples.append(sample("cheap pills casino bonus " + QByteArray::number(i), true, "x@spam.example"));
            samples.append(sample("project meeting agenda notes " + QByteArray::number(i), false));
        }
        QCOMPARE(classify::LearnMailbox(dir.file(QStringLiteral("db/box.sdb")), samples, 300), QString());
        QCOMPARE(classify::LearnStatisticalMailbox(classify::statisticalBaseFile("box"), samples, 300), QString());
        store::TAccount account;
        account.Name = "box";
        core::SettingsValues settings;
        const QByteArray message = "From: x@spam.example\r\nSubject: subject line\r\n\r\ncheap pills casino\r\n";
        // The return to 0 shows that the classic analyzer comes back after the statistical one was
        // used, with nothing carried over from the earlier judge.
        for (const int mode : {0, 1, 0}) {
            settings.rgAnalyzerMode = mode;
            settings.chCheckVir = false;
            classify::MessageJudge judge = classify::PrepareJudge(account, settings, nullptr, nullptr);
            // Asks for the reasons behind the verdict, since the words in result.reason are
            // examined below.
            judge.settings.explain = true;
            QCOMPARE(judge.mode, mode ? classify::AnalyzerMode::Statistical : classify::AnalyzerMode::Classic);
            const classify::JudgeResult result = classify::JudgeMessage(message, judge);
            // The word lists drop words seen on both sides ("subject",
            // "line"), so the classic score is 100 on the three spam words;
            // the counts find the same verdict by chi-square.
            QCOMPARE(result.entry[classify::kSpamMark], QByteArray("1"));
            QList<QByteArray> words;
            for (const classify::WordClue &clue : result.reason.words)
                words.append(clue.token);
            QVERIFY2(words.contains("pills"), words.join(' ').constData());
            // Only the statistical analyzer knows sender tokens. The word lists hold plain runs of
            // letters, so this clue also proves which analyzer judged the message.
            if (mode == 1)
                QVERIFY(words.contains("from:x@spam.example"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_StatisticalAnalyzer)
#include "tst_StatisticalAnalyzer.moc"
