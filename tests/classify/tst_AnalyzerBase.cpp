/*
 * Checks how the word base of the classifier is written to and read from its .sdb file, and how a
 * word is found in a sorted list. The file is a 36-byte header with the two word counts, followed
 * by a bzip2 stream whose first two bytes are zeroed. Files come either from SaveAnalyzerBase() or
 * from handBuiltBase(), which puts the layout together by hand, so a mistake shared by writer and
 * reader does not go unnoticed. Save answers with an error text that is empty on success, and
 * loading gives a result with ok(), error and base.
 */
#include "classify/AnalyzerBase.h"
#include "core/Bzip2.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace qv;
using classify::AnalyzerBase;
using classify::TStringsArray;

namespace {

// An .sdb file assembled from its layout, independent of the writer.
QByteArray handBuiltBase(const QByteArray &signature, const TStringsArray &spam, const TStringsArray &good)
{
    QByteArray content;
    // Each word is one length byte followed by its bytes, spam words first and good words after
    // them. {"alpha", "beta"} and {"gamma"} make 6 + 5 + 6 = 17 bytes. Nothing marks where the
    // spam words end; only the counts in the header tell.
    for (const auto &word : spam + good)
        content += char(word.size()) + word;
    QByteArray stream = *core::bzip2Pack(content, 9);
    // A bzip2 stream starts with "BZ", which the file stores as two zero bytes. A reader has to
    // put the letters back before it can unpack.
    stream[0] = 0;
    stream[1] = 0;
    QByteArray header(36, '\0');
    header.replace(0, signature.size(), signature);
    // Both counts are little-endian 32-bit numbers, spam at offset 28 and good at 32, which fills
    // the header exactly to its end at 36.
    qToLittleEndian<qint32>(qint32(spam.size()), header.data() + 28);
    qToLittleEndian<qint32>(qint32(good.size()), header.data() + 32);
    return header + stream;
}

} // namespace

class tst_AnalyzerBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<TStringsArray>("spam");
        QTest::addColumn<TStringsArray>("good");
        QTest::newRow("only good") << TStringsArray{} << TStringsArray{"aaaa", "bbbb", "cccc"};
        QTest::newRow("only spam") << TStringsArray{"free", "money", "offer"} << TStringsArray{};
        // 255 is the longest length that fits in the single length byte, and the Cyrillic bytes
        // lie above 127, where a signed char would turn negative.
        QTest::newRow("both, cyrillic and 255 bytes")
            << TStringsArray{"\xe4\xe5\xed\xfc\xe3\xe8", QByteArray(255, 'z')}
            << TStringsArray{"hello", "world"};
    }
    void roundTrip()
    {
        QFETCH(TStringsArray, spam);
        QFETCH(TStringsArray, good);
        test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("db/box.sdb"));
        const AnalyzerBase base{spam, good};
        QVERIFY(classify::SaveAnalyzerBase(path, base).isEmpty());
        const auto loaded = classify::LoadAnalyzerBase(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.base, base);

        // The writer's layout: signature, 0x1E, counts, zeroed "BZ".
        const QByteArray file = dir.read(QStringLiteral("db/box.sdb"));
        QCOMPARE(file.left(7), QByteArray("SPMDBL\x1e"));
        // The signature takes 7 bytes and the spam count starts at 28, so 21 zero bytes lie
        // between them.
        QCOMPARE(file.mid(7, 21), QByteArray(21, '\0'));
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 28), qint32(spam.size()));
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 32), qint32(good.size()));
        QCOMPARE(file.mid(36, 2), QByteArray(2, '\0'));
        // What follows the zeroed "BZ" is left alone: "h" and the digit of the compression level,
        // here 9.
        QCOMPARE(file.mid(38, 2), QByteArray("h9"));
    }

    void handBuiltFileLoads_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("proper signature") << QByteArray("SPMDBL\x1e");
        QTest::newRow("signature not checked") << QByteArray("XXXXXXX");
    }
    void handBuiltFileLoads()
    {
        QFETCH(QByteArray, signature);
        const TStringsArray spam{"alpha", "beta"};
        const TStringsArray good{"gamma"};
        const auto loaded = classify::parseAnalyzerBase(handBuiltBase(signature, spam, good));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.base.SpamWords, spam);
        QCOMPARE(loaded.base.GoodWords, good);
    }

    void zeroLengthWordsDroppedOnLoad_data()
    {
        QTest::addColumn<TStringsArray>("spam");
        QTest::addColumn<TStringsArray>("good");
        QTest::addColumn<AnalyzerBase>("kept");
        QTest::newRow("first spam word") << TStringsArray{"", "alpha"} << TStringsArray{"gamma"}
                                         << AnalyzerBase{{"alpha"}, {"gamma"}};
        // The header still counts the empty word. The loader has to read three good words, drop
        // the second and return two; stopping at the zero length would lose "gamma".
        QTest::newRow("between good words") << TStringsArray{"alpha"} << TStringsArray{"beta", "", "gamma"}
                                            << AnalyzerBase{{"alpha"}, {"beta", "gamma"}};
        QTest::newRow("nothing but empty words") << TStringsArray{""} << TStringsArray{""} << AnalyzerBase{};
    }
    void zeroLengthWordsDroppedOnLoad()
    {
        QFETCH(TStringsArray, spam);
        QFETCH(TStringsArray, good);
        QFETCH(AnalyzerBase, kept);
        test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("db/box.sdb"));
        dir.write(QStringLiteral("db/box.sdb"), handBuiltBase("SPMDBL\x1e", spam, good));
        const auto loaded = classify::LoadAnalyzerBase(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.base, kept);

        // The base saves again, with what was learned since.
        AnalyzerBase learned = loaded.base;
        // "zeta" sorts after "alpha", so the list stays in ascending order with the new word at
        // the end.
        learned.SpamWords.append("zeta");
        QCOMPARE(classify::SaveAnalyzerBase(path, learned), QString());
        QCOMPARE(classify::LoadAnalyzerBase(path).base, learned);
    }

    void damagedFilesFailWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = handBuiltBase("SPMDBL\x1e", {"alpha", "beta"}, {"gamma"});
        QByteArray overCounted = good;
        // The stream holds three words, but the header now announces 2 spam and 5 good ones, so
        // reading would run past the unpacked content.
        qToLittleEndian<qint32>(5, overCounted.data() + 32);
        QByteArray negative = good;
        qToLittleEndian<qint32>(-1, negative.data() + 28);
        // One byte less than the header needs, so the counts cannot be read in full.
        QTest::newRow("shorter than header") << good.left(35);
        QTest::newRow("truncated stream") << good.left(good.size() - 10);
        QTest::newRow("garbage stream") << good.left(36) + QByteArray(64, 'x');
        QTest::newRow("counts beyond content") << overCounted;
        QTest::newRow("negative count") << negative;
    }
    void damagedFilesFailWhole()
    {
        QFETCH(QByteArray, file);
        const auto loaded = classify::parseAnalyzerBase(file);
        QVERIFY(!loaded.ok());
        // A failed load hands out no words at all, not even those read before the damage was met.
        QCOMPARE(loaded.base, AnalyzerBase{});
    }

    void emptyArraysWriteNothing()
    {
        test::TempDataDir dir;
        const QString existing = dir.file(QStringLiteral("db/old.sdb"));
        dir.write(QStringLiteral("db/old.sdb"), "previous content");
        // Saving an empty base reports success but does not touch the disk: an existing file keeps
        // its content and an absent one is not created.
        QVERIFY(classify::SaveAnalyzerBase(existing, {}).isEmpty());
        QCOMPARE(dir.read(QStringLiteral("db/old.sdb")), QByteArray("previous content"));

        const QString absent = dir.file(QStringLiteral("db/new.sdb"));
        QVERIFY(classify::SaveAnalyzerBase(absent, {}).isEmpty());
        QVERIFY(!QFile::exists(absent));
    }

    void missingFileGivesEmptyArrays()
    {
        test::TempDataDir dir;
        const auto loaded = classify::LoadAnalyzerBase(dir.file(QStringLiteral("db/none.sdb")));
        // A missing file is not an error, unlike a damaged one: it loads as an empty base.
        QVERIFY(loaded.ok());
        QCOMPARE(loaded.base, AnalyzerBase{});
    }

    void overlongWordIsRefused()
    {
        test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("db/x.sdb"));
        // A length of 256 does not fit in the length byte. The save is refused with an error text,
        // and no file is left behind.
        QVERIFY(!classify::SaveAnalyzerBase(path, {{QByteArray(256, 'a')}, {}}).isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    void findWordBothDirections()
    {
        // The lists are sorted by unsigned byte value, so the word of bytes above 127 comes after
        // "zz". The reversed copy holds the same words, and FindWord() must cope with either
        // direction without being told: "abcd" is found at 0 in the first list and at 4 in the
        // second.
        TStringsArray ascending{"abcd", "abce", "mmmm", "zz", "\xe0\xe1\xe2\xe3"};
        TStringsArray descending(ascending.rbegin(), ascending.rend());
        for (const auto *words : {&ascending, &descending}) {
            for (int i = 0; i < words->size(); ++i)
                QCOMPARE(classify::FindWord(*words, words->at(i)), i);
            QCOMPARE(classify::FindWord(*words, "abcdd"), -1); // between two entries
            QCOMPARE(classify::FindWord(*words, "aaaa"), -1);  // before the first
            QCOMPARE(classify::FindWord(*words, "\xff"), -1);  // beyond the last
            QCOMPARE(classify::FindWord(*words, "abc"), -1);   // a prefix of an entry
        }
        // A single word shows no direction and an empty list has no first word to compare, so both
        // are tried separately.
        QCOMPARE(classify::FindWord({"only"}, "only"), 0);
        QCOMPARE(classify::FindWord({"only"}, "other"), -1);
        QCOMPARE(classify::FindWord({}, "any"), -1);
    }
};

QTEST_GUILESS_MAIN(tst_AnalyzerBase)
#include "tst_AnalyzerBase.moc"
