/*
 * Exercises the virus definition base from matching a mail to loading virlist.vdb and merging
 * update files into it. The helpers assemble base and update files byte by byte, so the reader is
 * checked against the file layout and not just against what the serializer happens to write.
 * Matching and update parsing work purely in memory. The tests of loading and merging go through
 * the file on disk, and as those functions take no path, a TempDataDir has to exist before the
 * first call. A merge is then judged by its result, by the definitions loaded back and by the date
 * in the header.
 */
#include "classify/VirusBase.h"
#include "core/Bzip2.h"
#include "core/OleDate.h"
#include "support/TempDataDir.h"

#include <QTest>
#include <QtEndian>

using namespace qv;
using classify::TVirusDef;
using Defs = QList<TVirusDef>;

namespace {

// Prefixes the text with its length as 16 bits, low byte first: "Worm" becomes 04 00 and then its
// four letters. The length must fit in 16 bits, as the cast would wrap it.
QByteArray text16(const QByteArray &text)
{
    QByteArray out(2, '\0');
    qToLittleEndian<quint16>(quint16(text.size()), out.data());
    return out + text;
}

// virlist.vdb assembled from its layout, independent of the writer.
QByteArray handBuiltBase(qint32 count, double date, const QByteArray &body, quint16 version = 100)
{
    // The header is 40 bytes: signature at 0, version at 26, count at 28 and the date as a double
    // at 32. Bytes not set here stay zero, and the definitions start right behind it.
    QByteArray out(40, '\0');
    std::memcpy(out.data(), "VIRDB\x1e", 6);
    qToLittleEndian<quint16>(version, out.data() + 26);
    qToLittleEndian<qint32>(count, out.data() + 28);
    qToLittleEndian<double>(date, out.data() + 32);
    return out + body;
}

QByteArray definitionBytes(const Defs &defs)
{
    QByteArray body;
    // Fields have no tags or separators, so the order name, subjects, attachments is all that
    // tells them apart. An empty field still takes its two length bytes.
    for (const auto &d : defs)
        body += text16(d.VirusName) + text16(d.KnownSubjects) + text16(d.KnownAttachments);
    return body;
}

// An update file whose header claims `count` definitions over `body`.
QByteArray rawUpdate(qint32 count, const QByteArray &body)
{
    // An update header has signature, version and count at the same offsets as the base but no
    // date, so it ends after 32 bytes and the packed definitions follow.
    QByteArray out(32, '\0');
    std::memcpy(out.data(), "VIRDB\x1e", 6);
    qToLittleEndian<quint16>(100, out.data() + 26);
    qToLittleEndian<qint32>(count, out.data() + 28);
    QByteArray stream = *core::bzip2Pack(body, 9);
    // A bzip2 stream normally starts with the letters BZ.
    stream[0] = 'x'; // the reader must not rely on these two bytes
    stream[1] = 'y';
    return out + stream;
}

// The count agrees with the definitions here; a test that needs a false count calls rawUpdate
// directly.
QByteArray handBuiltUpdate(const Defs &defs)
{
    return rawUpdate(qint32(defs.size()), definitionBytes(defs));
}

// Downloads that brought these files; an empty one did not arrive.
QList<classify::VirusDownload> downloads(const QList<QByteArray> &files)
{
    // The second member carries the reason of a refused download and stays empty here.
    QList<classify::VirusDownload> out;
    for (const QByteArray &file : files)
        out.append({file, {}});
    return out;
}

} // namespace

class tst_VirusBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findVirus_data()
    {
        QTest::addColumn<Defs>("defs");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QList<QByteArray>>("attachments");
        // An empty expected name means that no definition matched.
        QTest::addColumn<QByteArray>("expected");
        // The search runs from the mail to the definition: the mail's subject must occur in the
        // definition's text. "Hi" and "there" are both found in "hi there", while "hi there!" is
        // longer and cannot be.
        const Defs hiThere{{"Hi", "hi there", ""}};
        QTest::newRow("empty definition matches everything") << Defs{{"Any", "", ""}} << QByteArray() << QList<QByteArray>{} << QByteArray("Any");
        // An empty text is formally a substring of any other, so without this rule a mail lacking
        // a subject would match each definition that lists subjects.
        QTest::newRow("no subject never matches subjects") << hiThere << QByteArray() << QList<QByteArray>{} << QByteArray();
        QTest::newRow("subject is a substring") << hiThere << QByteArray("Hi") << QList<QByteArray>{} << QByteArray("Hi");
        QTest::newRow("other substring") << hiThere << QByteArray("there") << QList<QByteArray>{} << QByteArray("Hi");
        QTest::newRow("longer subject is not") << hiThere << QByteArray("hi there!") << QList<QByteArray>{} << QByteArray();
        // The capital letters lie 0x20 below the small ones, 0xcf against 0xef for the first, so
        // lower-casing that handles only ASCII would miss this match.
        QTest::newRow("cyrillic subject lower-cased")
            << Defs{{"Ru", "\xef\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0", ""}} << QByteArray("\xcf\xd0\xc8\xc2\xc5\xd2")
            << QList<QByteArray>{} << QByteArray("Ru");
        // The attachment field holds one file name per line, separated by CR LF.
        const Defs pif{{"Pif", "", "readme.exe\r\ndocument.pif"}};
        QTest::newRow("attachment case-insensitive") << pif << QByteArray("x") << QList<QByteArray>{"Document.PIF"} << QByteArray("Pif");
        QTest::newRow("attachment must be a whole line") << pif << QByteArray("x") << QList<QByteArray>{"ment.pif"} << QByteArray();
        QTest::newRow("no attachments") << pif << QByteArray("x") << QList<QByteArray>{} << QByteArray();
        // The wildcard stands in the mail's attachment name, not in the definition: "*.PIF" is
        // tried as a pattern on the listed lines and fits document.pif.
        QTest::newRow("attachment name as a mask") << pif << QByteArray("x") << QList<QByteArray>{"*.PIF"} << QByteArray("Pif");
        // "One" fails on the subject, "Two" matches by attachment. "Three" would match any mail,
        // but it comes later in the list.
        QTest::newRow("first matching definition wins")
            << Defs{{"One", "other", ""}, {"Two", "", "a.exe"}, {"Three", "", ""}} << QByteArray("s")
            << QList<QByteArray>{"a.exe"} << QByteArray("Two");
    }
    void findVirus()
    {
        QFETCH(Defs, defs);
        QFETCH(QByteArray, subject);
        QFETCH(QList<QByteArray>, attachments);
        QFETCH(QByteArray, expected);
        QCOMPARE(classify::FindVirus(subject, attachments, defs), expected);
    }

    void loadsHandBuiltFile()
    {
        test::TempDataDir dir;
        // The explicit length of 11 keeps the zero byte and what follows it in the text. The
        // reader must cut the name at the zero yet step over all 11 bytes, or the two empty fields
        // behind it would be read from the wrong place.
        const QByteArray body = text16("Worm") + text16("hello") + text16("a.pif\r\nb.scr")
                                + text16(QByteArray("Cut\0garbage", 11)) + text16("") + text16("");
        dir.write(QStringLiteral("virlist.vdb"), handBuiltBase(2, 38426.0, body));
        const auto defs = classify::LoadVirusBase();
        QVERIFY(defs.has_value());
        QCOMPARE(*defs, (Defs{{"Worm", "hello", "a.pif\r\nb.scr"}, {"Cut", "", ""}}));
        const auto info = classify::ReadVirusBaseInfo();
        QCOMPARE(info.header, classify::VirusHeader::Ok);
        QCOMPARE(info.count, 2);
        // OLE dates count days from 30 December 1899, which makes 38426 the 15th of March 2005.
        QCOMPARE(core::oleDateToDate(info.date), QDate(2005, 3, 15));
        // Only the header is compared, because the name "Cut" was shortened on loading and the
        // bodies therefore differ.
        QCOMPARE(classify::SerializeVirusBase(*defs, 38426.0).left(40), handBuiltBase(2, 38426.0, {}));
    }

    void rejectsWrongHeaders_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("header");
        QByteArray badSignature = handBuiltBase(0, 0, {});
        badSignature[3] = 'X';
        QTest::newRow("signature") << badSignature << int(classify::VirusHeader::BadSignature);
        QTest::newRow("version") << handBuiltBase(0, 0, {}, 101) << int(classify::VirusHeader::BadVersion);
        // The six signature bytes are right, but a file shorter than the header is still reported
        // as a bad signature.
        QTest::newRow("short") << QByteArray("VIRDB\x1e") << int(classify::VirusHeader::BadSignature);
    }
    void rejectsWrongHeaders()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, header);
        test::TempDataDir dir;
        QVERIFY(!classify::LoadVirusBase().has_value()); // missing file
        dir.write(QStringLiteral("virlist.vdb"), file);
        QVERIFY(!classify::LoadVirusBase().has_value());
        QCOMPARE(int(classify::ReadVirusBaseInfo().header), header);
    }

    void truncatedDefinitionsKeepTheCompleteOnes()
    {
        test::TempDataDir dir;
        // The subject of "Cut" announces five bytes and only two follow, so the whole definition
        // is dropped although its name is complete. The literal is split because "\x00ab" would be
        // read as a single hex escape.
        const QByteArray body = text16("Good") + text16("s") + text16("") + text16("Cut") + QByteArray("\x05\x00" "ab", 4);
        dir.write(QStringLiteral("virlist.vdb"), handBuiltBase(2, 0, body));
        const auto defs = classify::LoadVirusBase();
        QVERIFY(defs.has_value());
        QCOMPARE(*defs, (Defs{{"Good", "s", ""}}));
    }

    void mergeAppendsNewDefinitions()
    {
        test::TempDataDir dir;
        dir.write(QStringLiteral("virlist.vdb"),
                  classify::SerializeVirusBase({{"Known", "known", ""}}, 38000.0));
        // Names are compared without regard to case, so "KNOWN" counts as the known "Known" even
        // though its subject differs. "CatchAll" has neither subjects nor attachments and would
        // match any mail.
        const QByteArray update = handBuiltUpdate(
            {{"KNOWN", "other", ""}, {"Fresh", "fresh", "x.exe"}, {"CatchAll", "", ""}});
        const QDate today(2026, 12, 15);
        const auto result = classify::MergeVirusUpdates(downloads({update}), {"Known"}, today);
        QVERIFY(result.written);
        QCOMPARE(result.added, 1); // the known name and the catch-all definition are left out
        QCOMPARE(*classify::LoadVirusBase(), (Defs{{"Known", "known", ""}, {"Fresh", "fresh", "x.exe"}}));
        const auto info = classify::ReadVirusBaseInfo();
        QCOMPARE(info.count, 2);
        QCOMPARE(core::oleDateToDate(info.date), today);
    }

    // Nothing is added, yet the file must be written: the update was received, and the new date
    // records that.
    void mergeOfKnownOnlyRewritesTheDate()
    {
        test::TempDataDir dir;
        const auto result = classify::MergeVirusUpdates(downloads({handBuiltUpdate({{"A", "a", ""}})}), {"a"},
                                                        QDate(2026, 1, 2));
        QCOMPARE(result.added, 0);
        QVERIFY(result.written);
        const auto info = classify::ReadVirusBaseInfo(); // created anew
        QCOMPARE(info.count, 0);
        QCOMPARE(core::oleDateToDate(info.date), QDate(2026, 1, 2));
    }

    // Appending behind the cut definition would leave the new one unreadable, so the base is
    // rebuilt from what could be loaded: "Good" plus "Fresh", with the count corrected from three
    // to two.
    void mergeIntoACutBaseRebuildsTheFile()
    {
        test::TempDataDir dir;
        // The header counts three, the second definition is cut off.
        const QByteArray body = text16("Good") + text16("s") + text16("") + text16("Cut") + QByteArray("\x05\x00" "ab", 4);
        dir.write(QStringLiteral("virlist.vdb"), handBuiltBase(3, 38000.0, body));
        const auto result = classify::MergeVirusUpdates(downloads({handBuiltUpdate({{"Fresh", "fresh", "x.exe"}})}), {"Good"},
                                                        QDate(2026, 12, 15));
        QVERIFY(result.written);
        QCOMPARE(result.added, 1);
        QCOMPARE(*classify::LoadVirusBase(), (Defs{{"Good", "s", ""}, {"Fresh", "fresh", "x.exe"}}));
        QCOMPARE(classify::ReadVirusBaseInfo().count, 2);
        // The byte comparison shows that no remains of the cut definition are left in the file.
        QCOMPARE(dir.read(QStringLiteral("virlist.vdb")),
                 classify::SerializeVirusBase({{"Good", "s", ""}, {"Fresh", "fresh", "x.exe"}},
                                              core::toOleDate(QDate(2026, 12, 15))));
    }

    void failedDownloadsAreNotBadFilesAndKeepTheDate_data()
    {
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<int>("notDownloaded");
        // The base is written as soon as one update arrived, and left alone when none did.
        QTest::addColumn<bool>("written");
        QTest::addColumn<Defs>("defs");
        const QByteArray fresh = handBuiltUpdate({{"Fresh", "fresh", ""}});
        QTest::newRow("the only download failed") << QList<QByteArray>{QByteArray()} << 1 << false << Defs{{"Old", "old", ""}};
        QTest::newRow("one of two failed") << QList<QByteArray>{QByteArray(), fresh} << 1 << true
                                           << Defs{{"Old", "old", ""}, {"Fresh", "fresh", ""}};
        QTest::newRow("all failed") << QList<QByteArray>{QByteArray(), QByteArray()} << 2 << false << Defs{{"Old", "old", ""}};
    }
    void failedDownloadsAreNotBadFilesAndKeepTheDate()
    {
        QFETCH(QList<QByteArray>, files);
        QFETCH(int, notDownloaded);
        QFETCH(bool, written);
        QFETCH(Defs, defs);
        test::TempDataDir dir;
        const QDate previous(2026, 3, 15);
        dir.write(QStringLiteral("virlist.vdb"), classify::SerializeVirusBase({{"Old", "old", ""}}, core::toOleDate(previous)));
        const auto result = classify::MergeVirusUpdates(downloads(files), {"Old"}, QDate(2026, 12, 15));
        // Empty data is counted as not downloaded. It must not reach the header check, where a
        // file that is too short would pass for a bad signature.
        QVERIFY(!result.badSignature);
        QVERIFY(!result.badVersion);
        QCOMPARE(result.notDownloaded, notDownloaded);
        QCOMPARE(result.problems.size(), notDownloaded);
        QCOMPARE(result.written, written);
        QCOMPARE(*classify::LoadVirusBase(), defs);
        // The failed update is dated after the base: it is offered again.
        QCOMPARE(core::oleDateToDate(classify::ReadVirusBaseInfo().date), previous);
    }

    void refusedDownloadIsReportedWithItsReason()
    {
        test::TempDataDir dir;
        const QDate previous(2026, 3, 15);
        dir.write(QStringLiteral("virlist.vdb"), classify::SerializeVirusBase({}, core::toOleDate(previous)));
        const QString reason = QStringLiteral("the server sent more than the 2048 bytes the list gives for it");
        // The first download has no data but a reason, which goes into the problem text in place
        // of a general one. Updates are numbered from one. The second is merged as usual, but the
        // date stays because of the first.
        const auto result = classify::MergeVirusUpdates({{{}, reason}, {handBuiltUpdate({{"N", "n", ""}}), {}}}, {},
                                                        QDate(2026, 12, 15));
        QVERIFY(result.written);
        QCOMPARE(result.added, 1);
        QCOMPARE(result.notDownloaded, 1);
        QCOMPARE(result.problems, QStringList{QStringLiteral("update 1: ") + reason
                                              + QStringLiteral("; it is offered again next time")});
        QCOMPARE(core::oleDateToDate(classify::ReadVirusBaseInfo().date), previous);
    }

    void badUpdatesAreSkippedAndDamagedOnesStop()
    {
        test::TempDataDir dir;
        const QByteArray original = classify::SerializeVirusBase({{"Old", "old", ""}}, 38000.0);
        dir.write(QStringLiteral("virlist.vdb"), original);
        QByteArray wrongSignature = handBuiltUpdate({{"W", "w", ""}});
        wrongSignature[0] = 'X';
        QByteArray wrongVersion = handBuiltUpdate({{"V", "v", ""}});
        // Offset 26 is the low byte of the version, so 100 becomes 99.
        wrongVersion[26] = 99;
        auto result = classify::MergeVirusUpdates(downloads({wrongSignature, wrongVersion, handBuiltUpdate({{"N", "n", ""}})}),
                                                  {}, QDate(2026, 1, 1));
        QVERIFY(result.badSignature);
        QVERIFY(result.badVersion);
        QCOMPARE(result.added, 1);
        // Neither bad file counts as received: the base keeps its date, so
        // both updates are offered again.
        QVERIFY(result.written);
        QCOMPARE(core::oleDateToDate(classify::ReadVirusBaseInfo().date), core::oleDateToDate(38000.0));
        QCOMPARE(result.problems,
                 (QStringList{QStringLiteral("update 1: wrong signature; it is offered again next time"),
                              QStringLiteral("update 2: wrong version; it is offered again next time")}));

        // Only bad files: the base is not touched at all.
        const QByteArray merged = dir.read(QStringLiteral("virlist.vdb"));
        // With nothing usable received, even the date is not rewritten, hence the comparison of
        // the whole file.
        result = classify::MergeVirusUpdates(downloads({wrongSignature}), {}, QDate(2026, 1, 2));
        QVERIFY(!result.written);
        QCOMPARE(dir.read(QStringLiteral("virlist.vdb")), merged);

        const QByteArray before = dir.read(QStringLiteral("virlist.vdb"));
        // 45 bytes leave the full 32-byte header and 13 bytes of the packed stream. The header
        // passes, so this file is not skipped like the two above but fails on unpacking and stops
        // the merge.
        const QByteArray damaged = handBuiltUpdate({{"D", "d", ""}}).left(45);
        // The sound update comes first on purpose: "E" must not reach the base when a later file
        // turns out damaged.
        result = classify::MergeVirusUpdates(downloads({handBuiltUpdate({{"E", "e", ""}}), damaged}), {}, QDate(2026, 1, 1));
        QVERIFY(!result.written);
        QCOMPARE(result.added, 0);
        QCOMPARE(dir.read(QStringLiteral("virlist.vdb")), before); // never half-merged
    }

    // Counts and sizes are checked against the limits and the bytes before
    // anything is allocated for them: nothing of such a file is taken.
    void boundedUpdateFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray two = definitionBytes({{"A", "a", ""}, {"B", "", "b.pif"}});
        // Zeros pack into very few bytes, so the size of the file gives no hint of the 64 MiB and
        // one byte inside. The high count would allow that much, which leaves a fixed limit to
        // stop it.
        QTest::newRow("64 MiB bomb") << rawUpdate(100000, QByteArray((qsizetype(64) << 20) + 1, '\0'));
        // A definition has three fields of at most 2 + 65535 bytes, 196611 together, so one
        // definition can never use 200000.
        QTest::newRow("more bytes than the count can use") << rawUpdate(1, QByteArray(200000, 'x'));
        QTest::newRow("count past the maximum") << rawUpdate(0x7fffffff, two);
        QTest::newRow("negative count") << rawUpdate(-1, two);
        // A definition takes at least six bytes for its three lengths. Ten need 60, and the body
        // has 20.
        QTest::newRow("count the bytes cannot hold") << rawUpdate(10, two);
    }
    void boundedUpdateFiles()
    {
        QFETCH(QByteArray, file);
        const classify::VirusUpdateFile update = classify::ParseVirusUpdateFile(file);
        // Signature and version are valid, so the refusal shows in the error text and not in the
        // header state. Unlike a cut base, which keeps its complete definitions, such an update
        // yields none.
        QCOMPARE(update.header, classify::VirusHeader::Ok);
        QVERIFY(!update.error.isEmpty());
        QVERIFY(update.definitions.isEmpty());
    }
};

// Runs without a GUI. The include below brings in the meta-object code, which a Q_OBJECT class
// defined in a source file needs.
QTEST_GUILESS_MAIN(tst_VirusBase)
#include "tst_VirusBase.moc"
