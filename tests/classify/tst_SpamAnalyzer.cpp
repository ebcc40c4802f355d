/*
 * Covers the word-list analyzer from cutting words to saving what was learned. ExtractWords feeds
 * both SpamProbability, which scores a text against the two lists, and MergeLearning, which builds
 * new lists from samples; LearnMailbox wraps the merge in a load and a save. A word that turns up
 * on both sides is removed from both. Cyrillic text is given as single bytes in hex escapes.
 */
#include "classify/SpamAnalyzer.h"
#include "support/TempDataDir.h"

#include <QTest>

using namespace qv;
using classify::AnalyzerBase;
using classify::LearnSample;

class tst_SpamAnalyzer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A word is a run of 4 to 30 letters, lower-cased. Anything else separates, digits included:
    // "price2024off" falls into "price" and "off", and "off" is too short.
    void extractWords_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("digits split, short words dropped")
            << QByteArray("price2024off") << 300 << QList<QByteArray>{"price"};
        QTest::newRow("lower-cased latin and cyrillic")
            << QByteArray("HELLO \xcf\xd0\xc8\xc2\xc5\xd2 World") << 300
            << QList<QByteArray>{"hello", "\xef\xf0\xe8\xe2\xe5\xf2", "world"};
        // The letter \xb8 is not part of a word here. It leaves a two-letter piece in front, which
        // is dropped, and a six-letter word behind. MessageTokens does treat it as a letter.
        QTest::newRow("yo separates") << QByteArray("\xe5\xf9\xb8\xe2\xe5\xf1\xfc\xec\xe0") << 300
                                      << QList<QByteArray>{"\xe2\xe5\xf1\xfc\xec\xe0"};
        QTest::newRow("lengths 4 and 30 kept, 3 and 31 dropped")
            << (QByteArray("abc abcd ") + QByteArray(30, 'x') + ' ' + QByteArray(31, 'y'))
            << 300 << QList<QByteArray>{"abcd", QByteArray(30, 'x')};
        QTest::newRow("duplicates kept") << QByteArray("spam spam, SPAM") << 300
                                         << QList<QByteArray>{"spam", "spam", "spam"};
        QTest::newRow("limit counts only kept words")
            << QByteArray("abc aaaa bbbb zzz cccc") << 2 << QList<QByteArray>{"aaaa", "bbbb"};
        // The length of 11 keeps the NUL and what follows it in the array. Unlike RuleTokens, the
        // extraction carries on past it.
        QTest::newRow("nul separates") << QByteArray("wordA\0wordB", 11) << 300
                                       << QList<QByteArray>{"worda", "wordb"};
    }
    void extractWords()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(QList<QByteArray>, expected);
        // The word already in the list shows that results are appended and that the return value
        // counts only the new ones.
        QList<QByteArray> words{"existing"};
        QCOMPARE(classify::ExtractWords(text, limit, words), expected.size());
        QCOMPARE(words, QList<QByteArray>{"existing"} + expected);
    }

    // The score is the average over all words, with spam at 100, good at 0 and unknown at 50. Two
    // spam and two unknown words give (200 + 100) / 4 = 75. Without any words the result is the
    // neutral 50.
    void probability_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("probability");
        QTest::addColumn<int>("stored");
        QTest::newRow("no words") << QByteArray("a1 b2 ... 42") << 50.0 << 50;
        QTest::newRow("2 spam 2 unknown") << QByteArray("free money what ever") << 75.0 << 75;
        QTest::newRow("1 spam 7 good")
            << QByteArray("free good good good good good good good") << 12.5 << 12;
        QTest::newRow("repeats count each time") << QByteArray("free free good") << (200.0 / 3) << 67;
        QTest::newRow("all unknown") << QByteArray("unknown words only") << 50.0 << 50;
    }
    void probability()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, probability);
        QFETCH(int, stored);
        const AnalyzerBase base{{"free", "money"}, {"good"}};
        const double p = classify::SpamProbability(text, 300, base);
        QCOMPARE(p, probability);
        QCOMPARE(classify::RoundProbability(p), stored);
        // The hashed lists judge exactly as the searched ones.
        QCOMPARE(classify::SpamProbability(text, 300, classify::WordIndex(base)), probability);
    }

    // The digit ends "good1", so the text holds 20 times "good" and then 5 times "spamy". A limit
    // of 20 never reaches the spam words; a limit of 40 sees all 25, and 5 / 25 is 20 percent.
    void wordLimitBoundsScoring()
    {
        QByteArray text;
        for (int i = 0; i < 20; ++i)
            text += "good1 ";
        for (int i = 0; i < 5; ++i)
            text += "spamy ";
        const AnalyzerBase base{{"spamy"}, {"good"}};
        QCOMPARE(classify::SpamProbability(text, 20, base), 0.0);
        QCOMPARE(classify::SpamProbability(text, 40, base), 20.0);
    }

    // An exact half goes to the even neighbour, so 12.5 goes down and 37.5 goes up.
    void roundsHalvesToEven()
    {
        QCOMPARE(classify::RoundProbability(12.5), 12);
        QCOMPARE(classify::RoundProbability(37.5), 38);
        QCOMPARE(classify::RoundProbability(37.4), 37);
        QCOMPARE(classify::RoundProbability(100.0), 100);
    }

    // "offer" was a good word and now appears in a spam sample, so it leaves the good list without
    // joining the spam list. "cheap" and "hello" are seen again on their own side and stay once.
    void learningKeepsWordsOnOneSide()
    {
        const AnalyzerBase loaded{{"cheap"}, {"offer", "hello", "zebra"}};
        const QList<LearnSample> samples{
            {"Special offer", "cheap watches", true},
            {"", "hello again friend", false},
        };
        const AnalyzerBase merged = classify::MergeLearning(loaded, samples, 300);
        QCOMPARE(merged.SpamWords, (QList<QByteArray>{"cheap", "special", "watches"}));
        QCOMPARE(merged.GoodWords, (QList<QByteArray>{"again", "friend", "hello", "zebra"}));
    }

    void everyGoodWordAlsoSpamLeavesNoGoodWords()
    {
        const QList<LearnSample> samples{{"", "money money", true}, {"", "money", false}};
        const AnalyzerBase merged = classify::MergeLearning({}, samples, 300);
        QCOMPARE(merged, AnalyzerBase{});
    }

    // With a limit of 1, the subject gives "aaaa" and the text gives "cccc"; a shared limit would
    // leave only the first.
    void subjectAndTextHaveTheirOwnLimit()
    {
        const QList<LearnSample> samples{{"aaaa bbbb", "cccc dddd", true}};
        const AnalyzerBase merged = classify::MergeLearning({}, samples, 1);
        QCOMPARE(merged.SpamWords, (QList<QByteArray>{"aaaa", "cccc"}));
    }

    void learnMailboxWritesTheFile()
    {
        test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("db/new box.sdb"));
        QString loadError;
        // The file does not exist yet. That counts as an empty base, not as a load error.
        QVERIFY(classify::LearnMailbox(path, {{"", "fresh words here", true}}, 300, &loadError).isEmpty());
        QVERIFY(loadError.isEmpty());
        const auto loaded = classify::LoadAnalyzerBase(path);
        QCOMPARE(loaded.base.SpamWords, (QList<QByteArray>{"fresh", "here", "words"}));

        // A damaged base is reported and left as it is: learning into an
        // empty base would replace everything the mailbox has learned.
        dir.write(QStringLiteral("db/new box.sdb"), "damaged");
        const QString error = classify::LearnMailbox(path, {{"", "other", false}}, 300, &loadError);
        QVERIFY(!loadError.isEmpty());
        // When loading fails, the returned error is the load error itself, so no save was
        // attempted.
        QCOMPARE(error, loadError);
        QCOMPARE(dir.read(QStringLiteral("db/new box.sdb")), QByteArray("damaged"));
    }
};

QTEST_GUILESS_MAIN(tst_SpamAnalyzer)
#include "tst_SpamAnalyzer.moc"
