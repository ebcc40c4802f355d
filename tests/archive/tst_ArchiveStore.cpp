/*
 * Checks the archive's pair of files, an index of fixed 392-byte entries and a data file of
 * message texts laid end to end, through reading, appending, copying a range, clearing and
 * recovery from damage. Tests build files by hand or through BuildArchiveEntry and
 * AppendToArchive, then compare raw bytes as well as decoded entries, so a mistake shared by the
 * encoder and the decoder still shows. Each test makes its own temporary data directory, and those
 * that check log lines install a process log there for their duration. The write failure test uses
 * POSIX resource limits and signals.
 */
#include "archive/ArchiveStore.h"
#include "core/OleDate.h"
#include "core/TLogSession.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <memory>

using namespace qv::archive;

namespace {

// An index entry laid out by hand from the file layout, independent of the
// program's encoder. `fill` goes into the bytes after each text, as a file
// not made by appending may have them.
QByteArray handEntry(qint32 offset, qint32 length, const QByteArray &from, const QByteArray &to,
                     const QByteArray &subject, double messageDate, double archivedAt, quint8 mark,
                     quint8 attachments, char fill = '\0')
{
    // Each text is a length byte followed by its full width: 8 + 51 = 59, 59 + 51 = 110, 110 + 256
    // = 366. The dates start at 368, a multiple of eight, and the bytes at 366, 367 and from 386
    // on stay zero.
    QByteArray r(392, '\0');
    auto put32 = [&](int at, qint32 v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = char((quint32(v) >> (8 * i)) & 0xFF);
    };
    // The bits are copied into an integer first, so that shifting writes them lowest byte first
    // whatever the byte order of the machine.
    auto putDouble = [&](int at, double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            r[at + i] = char((bits >> (8 * i)) & 0xFF);
    };
    // The text must fit its width: the length byte takes the full size even where the loop stops
    // at the width.
    auto putString = [&](int at, int width, const QByteArray &s) {
        r[at] = char(s.size());
        for (int i = 0; i < width; ++i)
            r[at + 1 + i] = i < s.size() ? s[i] : fill;
    };
    put32(0, offset);
    put32(4, length);
    putString(8, 50, from);
    putString(59, 50, to);
    putString(110, 255, subject);
    putDouble(368, messageDate);
    putDouble(376, archivedAt);
    r[384] = char(mark);
    r[385] = char(attachments);
    return r;
}

// The fields go by position. Those the tests vary are 1 for the mark, 3 for the sender, 5 for the
// subject, 6 for the date and 9 for the attachments; the recipient at 4 is fixed.
QList<QByteArray> messageEntry(const QByteArray &from, const QByteArray &subject, const QByteArray &date,
                               const QByteArray &spam = "0", const QByteArray &attachments = "0")
{
    return {"12", spam, "0", from, "to@example.org", subject, date, "1 024 ", "0", attachments, "0", "d", ""};
}

// Returns void because QVERIFY and QCOMPARE leave the function with a plain return when they fail.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so tests that must tell a missing file from an
// empty one ask QFileInfo::exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A process log in the test's data directory, to see the lines written.
struct LogCapture {
    // The directory must outlive the capture, so tests declare it first; locals are destroyed in
    // reverse order.
    explicit LogCapture(const qv::test::TempDataDir &dir)
        : log(std::make_unique<qv::core::TLogSession>(dir.file(QStringLiteral("log.txt")), 1000))
    {
        qv::core::TLogSession::setProcessLog(log.get());
    }
    // The destructor body runs before the members are destroyed, so the process log no longer
    // points at this object when it is deleted.
    ~LogCapture() { qv::core::TLogSession::setProcessLog(nullptr); }
    // Reads the file anew on each call, so it shows the lines written up to that moment.
    QByteArray text() const { return readFile(log->path()); }
    std::unique_ptr<qv::core::TLogSession> log;
};

// A fixed clock passed into BuildArchiveEntry, so the archiving time and the fallback message date
// can be compared exactly.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 30, 0));

} // namespace

class tst_ArchiveStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handBuiltArchiveReads();
    void appendWritesTheLayout();
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // for each row it added.
    void buildEntry_data();
    void buildEntry();
    void appendTwiceFollowsOn();
    void loneFileStartsAFreshPair_data();
    void loneFileStartsAFreshPair();
    void dateRange_data();
    void dateRange();
    void copyRangeRebasesOffsetsAndKeepsBytes();
    void copyRangeWithoutArchiveCreatesNothing();
    void copyRangeSkipsEntriesWithoutText();
    void clearLogsEvenWithoutFiles();
    void autoClean_data();
    void autoClean();
    void truncatedIndexGivesWholeEntries();
    void textOutsideDataFileIsAnError_data();
    void textOutsideDataFileIsAnError();
    void interruptedAppendIsMendedOnNextAppend();
    void shortDataFileNeverAliasesNewTexts();
    void damagedIndexKeepsTheDataTail();
    void appendPastTheLimitIsRefused();
    void mismatchedListsAppendNothing();
    void failedWriteLeavesArchiveAsItWas_data();
    void failedWriteLeavesArchiveAsItWas();
};

void tst_ArchiveStore::handBuiltArchiveReads()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    const QByteArray text1 = "From: a@b\r\nSubject: one\r\n\r\nbody one\r\n";
    const QByteArray text2 = "From: c@d\r\n\r\n\xc0\xc1\xc2\r\n";
    // Non-zero bytes after the texts: readers take only the counted bytes.
    writeFile(indexPath(base),
              handEntry(0, text1.size(), "Ann <a@b>", "me@x", "one", 45000.0, 45001.5, 0, 1, 'Z')
                  + handEntry(text1.size(), text2.size(), "c@d", "me@x", "\xcf\xf0\xe8\xe2\xe5\xf2",
                              45002.0, 45002.25, 7, 0));
    // The second text starts where the first ends, which is why its entry above has text1.size()
    // as its offset.
    writeFile(dataPath(base), text1 + text2);

    qint64 lastPosition = 0;
    // Two entries make 2 * 392 = 784 bytes. The position has to reach that size at the end, or a
    // progress display would stop short.
    const ArchiveIndex index = ReadArchiveIndex(base, [&](qint64 pos, qint64 size) {
        QCOMPARE(size, qint64(784));
        lastPosition = pos;
    });
    QVERIFY(index.error.isEmpty());
    QCOMPARE(lastPosition, qint64(784));
    QCOMPARE(index.entries.size(), 2);
    const ArchiveIndexEntry &a = index.entries[0];
    QCOMPARE(a.DataOffset, 0);
    QCOMPARE(a.DataLength, text1.size());
    QCOMPARE(a.From, QByteArray("Ann <a@b>"));
    QCOMPARE(a.To, QByteArray("me@x"));
    QCOMPARE(a.Subject, QByteArray("one"));
    QCOMPARE(a.MessageDate, 45000.0);
    QCOMPARE(a.ArchivedAt, 45001.5);
    QCOMPARE(a.Mark, quint8(0));
    QCOMPARE(a.HasAttachments, quint8(1));
    const ArchiveIndexEntry &b = index.entries[1];
    // The subject is not ASCII and comes back byte for byte: the index reader returns stored bytes
    // and converts nothing.
    QCOMPARE(b.Subject, QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    QCOMPARE(b.Mark, quint8(7));
    // The texts are read in reverse order, since each read depends only on the offset and length
    // given and not on an earlier one.
    QCOMPARE(ReadArchiveText(base, b.DataOffset, b.DataLength).value(), text2);
    QCOMPARE(ReadArchiveText(base, a.DataOffset, a.DataLength).value(), text1);
}

void tst_ArchiveStore::appendWritesTheLayout()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    const QByteArray text = "Subject: hi\r\n\r\nhello\r\n";
    const ArchiveItem item = BuildArchiveEntry(
        messageEntry("Bob <bob@example.org>", "hi", "05.03.2026", "1", "1"), text, kNow);
    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{item}));

    // The whole part counts days from 30 December 1899 and the fraction is the time of day: 14:30
    // is 14.5 of 24 hours.
    const double archivedAt = 46086.0 + 14.5 / 24.0; // 5 March 2026, 14:30
    QCOMPARE(qv::core::toOleDate(kNow), archivedAt);
    // Comparing the whole file covers the bytes after each text and the gaps between fields too;
    // all of them must be zero in an appended entry.
    QCOMPARE(readFile(indexPath(base)),
             handEntry(0, text.size(), "Bob <bob@example.org>", "to@example.org", "hi", 46086.0,
                       archivedAt, 1, 1));
    QCOMPARE(readFile(dataPath(base)), text);
}

void tst_ArchiveStore::buildEntry_data()
{
    QTest::addColumn<QList<QByteArray>>("entry");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<double>("messageDate");
    QTest::addColumn<int>("mark");
    QTest::addColumn<int>("attachments");

    const double now = qv::core::toOleDate(kNow);
    // Ten characters more than the sender field holds, and below 45 more than the subject field,
    // whose 255 is also the most a one-byte length can count.
    const QByteArray sixty(60, 's');
    const QByteArray threeHundred(300, 'x');
    QTest::newRow("plain") << messageEntry("a@b", "s", "05.03.2024") << QByteArray("a@b")
                           << QByteArray("s") << qv::core::toOleDate(QDate(2024, 3, 5)) << 0 << 0;
    QTest::newRow("sender of 60 kept as 50") << messageEntry(sixty, "s", "31.12.1999", "1", "1")
                                             << sixty.left(50) << QByteArray("s")
                                             << qv::core::toOleDate(QDate(1999, 12, 31)) << 1 << 1;
    // This row also shows that a day and month of one digit are accepted: 1.2.2020 is 1 February.
    QTest::newRow("subject of 300 kept as 255") << messageEntry("a@b", threeHundred, "1.2.2020")
                                                << QByteArray("a@b") << threeHundred.left(255)
                                                << qv::core::toOleDate(QDate(2020, 2, 1)) << 0 << 0;
    // A date that is empty, has other separators or names no real day falls back to the archiving
    // time, time of day included, where a readable date gives midnight.
    QTest::newRow("no date: now") << messageEntry("a@b", "s", "") << QByteArray("a@b") << QByteArray("s")
                                  << now << 0 << 0;
    QTest::newRow("other separator: now") << messageEntry("a@b", "s", "2024-03-05") << QByteArray("a@b")
                                          << QByteArray("s") << now << 0 << 0;
    QTest::newRow("impossible day: now") << messageEntry("a@b", "s", "31.02.2024") << QByteArray("a@b")
                                         << QByteArray("s") << now << 0 << 0;
    // A mark that cannot be read as a number becomes 2, not 0, so it stays distinct from a message
    // marked 0.
    QTest::newRow("mark not a number") << messageEntry("a@b", "s", "05.03.2024", "x")
                                       << QByteArray("a@b") << QByteArray("s")
                                       << qv::core::toOleDate(QDate(2024, 3, 5)) << 2 << 0;
}

void tst_ArchiveStore::buildEntry()
{
    QFETCH(QList<QByteArray>, entry);
    const ArchiveItem item = BuildArchiveEntry(entry, "text", kNow);
    QTEST(item.entry.From, "from");
    QTEST(item.entry.Subject, "subject");
    QTEST(item.entry.MessageDate, "messageDate");
    QCOMPARE(item.entry.ArchivedAt, qv::core::toOleDate(kNow));
    QTEST(int(item.entry.Mark), "mark");
    QTEST(int(item.entry.HasAttachments), "attachments");
    QCOMPARE(item.text, QByteArray("text"));
    // The stored widths hold the cut texts whole.
    const auto decoded = ArchiveIndexEntry::decode(item.entry.encode());
    QVERIFY(decoded);
    QCOMPARE(*decoded, item.entry);
}

void tst_ArchiveStore::appendTwiceFollowsOn()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    // Two mailboxes processed in one pass: one append each, in order.
    const QList<QByteArray> first{"one", "two two"};
    const QList<QByteArray> second{"three three three"};
    QList<ArchiveItem> items1, items2;
    for (const QByteArray &t : first)
        items1.append(BuildArchiveEntry(messageEntry("a@b", t, "01.01.2026"), t, kNow));
    for (const QByteArray &t : second)
        items2.append(BuildArchiveEntry(messageEntry("c@d", t, "01.01.2026"), t, kNow));
    QVERIFY(AppendToArchive(base, items1));
    QVERIFY(AppendToArchive(base, items2));

    const ArchiveIndex index = ReadArchiveIndex(base);
    QCOMPARE(index.entries.size(), 3);
    // The texts are 3, 7 and 17 bytes long, so the offsets have to be 0, 3 and 10 across both
    // appends.
    const QList<QByteArray> all = first + second;
    qint32 offset = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(index.entries[i].DataOffset, offset);
        QCOMPARE(index.entries[i].Subject, all[i]);
        QCOMPARE(ReadArchiveText(base, index.entries[i].DataOffset, index.entries[i].DataLength).value(), all[i]);
        offset += all[i].size();
    }
    // The data file holds the texts and nothing else: no separators and no gap between the two
    // appends.
    QCOMPARE(readFile(dataPath(base)), all.join());
}

void tst_ArchiveStore::loneFileStartsAFreshPair_data()
{
    QTest::addColumn<bool>("indexAlone");
    QTest::newRow("only data file") << false;
    QTest::newRow("only index file") << true;
}

void tst_ArchiveStore::loneFileStartsAFreshPair()
{
    QFETCH(bool, indexAlone);
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    // The files count only as a pair. With one of them missing the archive reads as empty, and the
    // next append starts both afresh instead of joining new data to the leftover.
    const QString lone = indexAlone ? indexPath(base) : dataPath(base);
    writeFile(lone, indexAlone ? handEntry(0, 5, "a", "b", "c", 1, 1, 0, 0) : QByteArray("old texts"));
    QVERIFY(ReadArchiveIndex(base).entries.isEmpty());

    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("a@b", "s", ""), "new", kNow)}));
    const ArchiveIndex index = ReadArchiveIndex(base);
    QCOMPARE(index.entries.size(), 1);
    QCOMPARE(index.entries[0].DataOffset, 0);
    // The old texts are gone and the new one starts at 0. Below, 392 bytes mean a single entry;
    // keeping the leftover index entry would give 784.
    QCOMPARE(readFile(dataPath(base)), QByteArray("new"));
    QCOMPARE(QFileInfo(indexPath(base)).size(), qint64(392));
}

void tst_ArchiveStore::dateRange_data()
{
    QTest::addColumn<QDateTime>("archivedAt");
    QTest::addColumn<bool>("inside");
    // The range is 10..12 March 2026.
    QTest::newRow("first instant of D1") << QDateTime(QDate(2026, 3, 10), QTime(0, 0)) << true;
    QTest::newRow("23:59 the day before D1") << QDateTime(QDate(2026, 3, 9), QTime(23, 59)) << false;
    QTest::newRow("noon of D2") << QDateTime(QDate(2026, 3, 12), QTime(12, 0)) << true;
    // The upper bound is midnight after the last day and belongs to the range, so 13 March
    // 00:00:00 is in while one minute later is out.
    QTest::newRow("00:00:00 the day after D2") << QDateTime(QDate(2026, 3, 13), QTime(0, 0)) << true;
    QTest::newRow("00:01 the day after D2") << QDateTime(QDate(2026, 3, 13), QTime(0, 1)) << false;
}

void tst_ArchiveStore::dateRange()
{
    QFETCH(QDateTime, archivedAt);
    QTEST(InArchiveRange(qv::core::toOleDate(archivedAt), QDate(2026, 3, 10), QDate(2026, 3, 12)), "inside");
}

void tst_ArchiveStore::copyRangeRebasesOffsetsAndKeepsBytes()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    const double day1 = qv::core::toOleDate(QDate(2026, 1, 1));
    const double day5 = qv::core::toOleDate(QDate(2026, 1, 5));
    const double day9 = qv::core::toOleDate(QDate(2026, 1, 9));
    const QByteArray e1 = handEntry(0, 4, "a", "b", "first", day1, day1 + 0.5, 0, 0);
    // The Q filler after the texts shows whether entries are copied as raw bytes; decoding and
    // encoding again would turn it into zeros.
    const QByteArray e2 = handEntry(4, 6, "c", "d", "second", day5, day5 + 0.25, 1, 1, 'Q');
    const QByteArray e3 = handEntry(10, 5, "e", "f", "third", day9, day9 + 0.75, 0, 0);
    writeFile(indexPath(base), e1 + e2 + e3);
    writeFile(dataPath(base), "AAAABBBBBBCCCCC");

    const QString dest = dir.file(QStringLiteral("backup/archive"));
    QVERIFY(QDir().mkpath(dir.file(QStringLiteral("backup"))));
    // The first entry was archived at noon on 1 January and falls outside. The other two had
    // offsets 4 and 10 and get 0 and 6 in the copy, since the second text of six bytes now comes
    // first.
    const CopyResult result = CopyArchiveRange(dest, QDate(2026, 1, 4), QDate(2026, 1, 10), base);
    QVERIFY(result.written);
    QCOMPARE(result.copied, 2);
    QVERIFY(result.error.isEmpty());

    // The copied entries are the source bytes with only DataOffset changed.
    QByteArray expected2 = e2;
    qToLittleEndian<qint32>(0, expected2.data());
    QByteArray expected3 = e3;
    qToLittleEndian<qint32>(6, expected3.data());
    QCOMPARE(readFile(indexPath(dest)), expected2 + expected3);
    QCOMPARE(readFile(dataPath(dest)), QByteArray("BBBBBBCCCCC"));
    const ArchiveIndex copied = ReadArchiveIndex(dest);
    QCOMPARE(ReadArchiveText(dest, copied.entries[1].DataOffset, copied.entries[1].DataLength).value(),
             QByteArray("CCCCC"));

    // No match: two empty files.
    const QString none = dir.file(QStringLiteral("backup/none"));
    // An archive with no entry in the range still counts as written and leaves an empty pair,
    // unlike a missing archive, which leaves no files.
    QVERIFY(CopyArchiveRange(none, QDate(2020, 1, 1), QDate(2020, 1, 2), base).written);
    QVERIFY(QFileInfo::exists(indexPath(none)));
    QCOMPARE(QFileInfo(indexPath(none)).size(), qint64(0));
    QCOMPARE(QFileInfo(dataPath(none)).size(), qint64(0));
}

void tst_ArchiveStore::copyRangeWithoutArchiveCreatesNothing()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    writeFile(indexPath(base), handEntry(0, 1, "a", "b", "c", 1, 1, 0, 0)); // data file missing
    const QString dest = dir.file(QStringLiteral("copy"));
    // The range is wide enough to take in the entry, dated 31 December 1899, so only the missing
    // data file can stop the copy. That is reported as not written, but without an error.
    const CopyResult result = CopyArchiveRange(dest, QDate(1899, 1, 1), QDate(2100, 1, 1), base);
    QVERIFY(!result.written);
    QVERIFY(result.error.isEmpty());
    QVERIFY(!QFileInfo::exists(indexPath(dest)));
    QVERIFY(!QFileInfo::exists(dataPath(dest)));
}

void tst_ArchiveStore::copyRangeSkipsEntriesWithoutText()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = dir.file(QStringLiteral("archive"));
    const double day = qv::core::toOleDate(QDate(2026, 1, 1)) + 0.5;
    // The data file has five bytes. The middle entry asks for 100 from offset 3 and cannot be
    // served, while the entries around it cover xyz and uv exactly.
    writeFile(indexPath(base), handEntry(0, 3, "a", "b", "ok", day, day, 0, 0)
                                   + handEntry(3, 100, "c", "d", "cut", day, day, 0, 0)
                                   + handEntry(3, 2, "e", "f", "ok2", day, day, 0, 0));
    writeFile(dataPath(base), "xyzuv");
    const QString dest = dir.file(QStringLiteral("copy"));
    const CopyResult result = CopyArchiveRange(dest, QDate(2026, 1, 1), QDate(2026, 1, 1), base);
    // A damaged entry does not stop the copy: the files are written and the rest copied, yet the
    // error is set as well, so a caller has to look at more than the written flag.
    QVERIFY(result.written);
    QCOMPARE(result.copied, 2);
    QCOMPARE(result.damaged, 1);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(log.text().contains("entry not copied"));
    const ArchiveIndex copied = ReadArchiveIndex(dest);
    QCOMPARE(copied.entries.size(), 2);
    QCOMPARE(copied.entries[1].Subject, QByteArray("ok2"));
    QCOMPARE(readFile(dataPath(dest)), QByteArray("xyzuv"));
}

void tst_ArchiveStore::clearLogsEvenWithoutFiles()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    // Nothing has been archived yet. Clearing still succeeds and still writes its log line.
    QVERIFY(ClearArchive());
    QVERIFY(log.text().contains("] - Archive cleared\r\n"));

    // ClearArchive takes no path and works on the live archive, so the files must lie at this base
    // for the second call to remove them.
    const QString base = liveArchiveBase();
    QCOMPARE(base, dir.file(QStringLiteral("archive")));
    writeFile(indexPath(base), {});
    writeFile(dataPath(base), {});
    QVERIFY(ClearArchive());
    QVERIFY(!QFileInfo::exists(indexPath(base)));
    QVERIFY(!QFileInfo::exists(dataPath(base)));
}

void tst_ArchiveStore::autoClean_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("days");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("cleared");
    const qint64 day = 86400000;
    QTest::newRow("0 days clears at every start") << true << 0 << qint64(1000) << true;
    // 45 days less one hour. Together with the next row it fixes the limit: the age has to reach
    // the full number of days, and exactly 45 is enough.
    QTest::newRow("44.9 days of 45 kept") << true << 45 << qint64(45 * day - 3600000) << false;
    QTest::newRow("45 days of 45 cleared") << true << 45 << qint64(45 * day) << true;
    // The clock is 46 days behind the file. The size of the gap counts and not its direction, so
    // 46 against 45 clears.
    QTest::newRow("clock behind the file: absolute age") << true << 45 << qint64(-46 * day) << true;
    QTest::newRow("switched off") << false << 0 << qint64(100 * day) << false;
}

void tst_ArchiveStore::autoClean()
{
    QFETCH(bool, enabled);
    QFETCH(int, days);
    QFETCH(qint64, ageMs);
    QFETCH(bool, cleared);
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = liveArchiveBase();
    writeFile(indexPath(base), {});
    writeFile(dataPath(base), {});
    // The age is made by moving the clock passed in, counted from the index file's own
    // modification time, so no file date needs changing.
    const QDateTime now = QFileInfo(indexPath(base)).lastModified().addMSecs(ageMs);
    QCOMPARE(AutoCleanArchive(enabled, days, now), cleared);
    QCOMPARE(QFileInfo::exists(indexPath(base)), !cleared);
    // An automatic clearing writes both lines, the general one and its own; when nothing is
    // cleared neither may appear.
    QCOMPARE(log.text().contains("] - Archive cleared\r\n"), cleared);
    QCOMPARE(log.text().contains("] - Archive auto-cleared\r\n"), cleared);
}

void tst_ArchiveStore::truncatedIndexGivesWholeEntries()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = dir.file(QStringLiteral("archive"));
    const QByteArray whole = handEntry(0, 2, "a", "b", "kept", 1, 1, 0, 0);
    // The second entry is cut after 200 of its 392 bytes. Its text is present in the data file,
    // but without a whole entry it is not listed.
    writeFile(indexPath(base), whole + handEntry(2, 2, "c", "d", "cut", 1, 1, 0, 0).left(200));
    writeFile(dataPath(base), "abcd");
    const ArchiveIndex index = ReadArchiveIndex(base);
    QCOMPARE(index.entries.size(), 1);
    QCOMPARE(index.entries[0].Subject, QByteArray("kept"));
    // The error comes along with the entries that could be read, so a caller should not take a set
    // error to mean an empty list.
    QVERIFY(!index.error.isEmpty());
    QVERIFY(log.text().contains("ends inside an entry"));
    // Reading changes nothing.
    QCOMPARE(QFileInfo(indexPath(base)).size(), qint64(392 + 200));
}

void tst_ArchiveStore::textOutsideDataFileIsAnError_data()
{
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<qint32>("length");
    QTest::newRow("past the end") << 2 << 10;
    QTest::newRow("negative offset") << -1 << 2;
    QTest::newRow("negative length") << 0 << -5;
    // Offset 4 is the end of the four-byte file, so asking for even one byte there fails.
    QTest::newRow("offset at the end") << 4 << 1;
}

void tst_ArchiveStore::textOutsideDataFileIsAnError()
{
    QFETCH(qint32, offset);
    QFETCH(qint32, length);
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    writeFile(dataPath(base), "abcd");
    QString error;
    QVERIFY(!ReadArchiveText(base, offset, length, &error));
    QVERIFY(error.contains(QStringLiteral("lies outside")));
    // Zero bytes at the very end are still within the file and give an empty text, not an error.
    QCOMPARE(ReadArchiveText(base, 4, 0).value(), QByteArray());
}

void tst_ArchiveStore::interruptedAppendIsMendedOnNextAppend()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = dir.file(QStringLiteral("archive"));
    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("a@b", "one", ""), "first", kNow)}));
    // Kept for the comparison after the repair, which must leave the first entry's 392 bytes
    // untouched.
    const QByteArray goodIndex = readFile(indexPath(base));

    // A crash after some texts and part of an index entry were written.
    QFile spd(dataPath(base));
    QVERIFY(spd.open(QIODevice::Append));
    spd.write("half-written text");
    // Closing flushes the buffered bytes to disk; the archive functions open the file by path and
    // would otherwise not see them.
    spd.close();
    QFile spi(indexPath(base));
    QVERIFY(spi.open(QIODevice::Append));
    spi.write(QByteArray(100, '\x7f'));
    spi.close();

    // Readers still see the first entry whole.
    QCOMPARE(ReadArchiveIndex(base).entries.size(), 1);

    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("c@d", "two", ""), "second", kNow)}));
    const ArchiveIndex index = ReadArchiveIndex(base);
    QVERIFY(index.error.isEmpty());
    QCOMPARE(index.entries.size(), 2);
    QCOMPARE(readFile(indexPath(base)).left(392), goodIndex);
    // The only whole entry ends at byte 5, so the 17 stray bytes after it are cut and the new text
    // starts there. An offset of 22 would mean they had been kept.
    QCOMPARE(index.entries[1].DataOffset, 5);
    QCOMPARE(readFile(dataPath(base)), QByteArray("firstsecond"));
    QVERIFY(log.text().contains("dropped 100 bytes of an unfinished entry"));
    QVERIFY(log.text().contains("dropped 17 bytes no entry refers to"));
}

void tst_ArchiveStore::shortDataFileNeverAliasesNewTexts()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = dir.file(QStringLiteral("archive"));
    writeFile(indexPath(base), handEntry(0, 10, "a", "b", "lost tail", 1, 1, 0, 0));
    writeFile(dataPath(base), "abcd"); // six bytes of the text are gone
    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("c@d", "new", ""), "NEW", kNow)}));
    const ArchiveIndex index = ReadArchiveIndex(base);
    QCOMPARE(index.entries.size(), 2);
    // The index claims ten bytes and the file has four. Writing at 4 would let the old entry show
    // the new text as its own, so the new one starts at 10, where the claimed extent ends.
    QCOMPARE(index.entries[1].DataOffset, 10);
    QCOMPARE(ReadArchiveText(base, 10, 3).value(), QByteArray("NEW"));
    QCOMPARE(readFile(dataPath(base)).left(4), QByteArray("abcd"));
    QVERIFY(log.text().contains("shorter than its index"));
}

void tst_ArchiveStore::damagedIndexKeepsTheDataTail()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    // The second entry's offset is garbage; its text may be the bytes after
    // the first one, so they are not cut as unreferenced.
    writeFile(indexPath(base), handEntry(0, 3, "a", "b", "ok", 1, 1, 0, 0)
                                   + handEntry(-77, 4, "c", "d", "bad", 1, 1, 0, 0));
    writeFile(dataPath(base), "abcWXYZ");
    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("e@f", "new", ""), "NEW", kNow)}));
    QCOMPARE(readFile(dataPath(base)), QByteArray("abcWXYZNEW"));
    // The four bytes WXYZ are kept, so the new text starts at 3 + 4 = 7. Asking with value(2)
    // yields a default entry instead of an assertion if the list is too short.
    QCOMPARE(ReadArchiveIndex(base).entries.value(2).DataOffset, 7);
}

void tst_ArchiveStore::appendPastTheLimitIsRefused()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString base = dir.file(QStringLiteral("archive"));
    // Leaves room for exactly ten bytes, and one entry covers the whole file, so no tail is left
    // that an append would cut off.
    const qint32 big = qint32(kMaxDataSize - 10);
    writeFile(indexPath(base), handEntry(0, big, "a", "b", "big", 1, 1, 0, 0));
    {
        QFile spd(dataPath(base));
        QVERIFY(spd.open(QIODevice::WriteOnly));
        QVERIFY(spd.resize(big)); // sparse: takes no room on disk
    }
    const QByteArray indexBefore = readFile(indexPath(base));

    QString error;
    // The texts need 6 + 5 = 11 bytes where ten are free. The first would fit alone, but a batch
    // is taken whole or not at all, and the log counts both messages.
    QVERIFY(!AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("c@d", "s", ""), QByteArray(6, 'x'), kNow),
                                                      BuildArchiveEntry(messageEntry("c@d", "s", ""), QByteArray(5, 'y'), kNow)},
                             &error));
    QVERIFY(error.startsWith(QStringLiteral("Archive full")));
    QVERIFY(log.text().contains("2 messages not archived"));
    QCOMPARE(readFile(indexPath(base)), indexBefore);
    QCOMPARE(QFileInfo(dataPath(base)).size(), qint64(big));

    // Exactly up to the limit still fits.
    QVERIFY(AppendToArchive(base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("c@d", "s", ""), QByteArray(10, 'z'), kNow)}));
    QCOMPARE(QFileInfo(dataPath(base)).size(), kMaxDataSize);
    QCOMPARE(ReadArchiveText(base, big, 10).value(), QByteArray(10, 'z'));
}

void tst_ArchiveStore::mismatchedListsAppendNothing()
{
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    QString error;
    // One entry without a text: the lists pair by position, so unequal lengths are refused before
    // an index file is created.
    QVERIFY(!AppendToArchive(base, QList<ArchiveIndexEntry>{ArchiveIndexEntry{}}, QList<QByteArray>{}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(indexPath(base)));
}

void tst_ArchiveStore::failedWriteLeavesArchiveAsItWas_data()
{
    QTest::addColumn<int>("oldEntries");
    QTest::addColumn<int>("textSize");
    // The file size limit is the index size + 100 bytes: a long text fails
    // in the data file, a short one in the index after the data went out.
    QTest::newRow("data write fails") << 1 << 1000;
    // Ten old entries make an index of 3920 bytes and a limit of 4020. The data file grows only to
    // 60 bytes, but the index would need 4312, so the data already written has to be taken back.
    QTest::newRow("index write fails") << 10 << 50;
}

void tst_ArchiveStore::failedWriteLeavesArchiveAsItWas()
{
    QFETCH(int, oldEntries);
    QFETCH(int, textSize);
    qv::test::TempDataDir dir;
    const QString base = dir.file(QStringLiteral("archive"));
    QList<ArchiveItem> old;
    for (int i = 0; i < oldEntries; ++i)
        old.append(BuildArchiveEntry(messageEntry("a@b", "old", ""), "t", kNow));
    QVERIFY(AppendToArchive(base, old));
    const QByteArray indexBefore = readFile(indexPath(base));
    const QByteArray dataBefore = readFile(dataPath(base));

    // A full disk, made by a file size limit for this process.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises this signal, which by default ends the process. With it
    // ignored the write fails with an error that the archive code can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards.
    limited.rlim_cur = rlim_t(indexBefore.size() + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool appended = AppendToArchive(
        base, QList<ArchiveItem>{BuildArchiveEntry(messageEntry("c@d", "new", ""), QByteArray(textSize, 'n'), kNow)},
        &error);
    // The limit and the handler are put back before the first check, since a failing check returns
    // at once and would leave the limit in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!appended);
    QVERIFY(error.contains(QStringLiteral("cannot write")));
    // Both files must match byte for byte, so a failed append leaves neither a partial entry nor
    // an unreferenced text behind.
    QCOMPARE(readFile(indexPath(base)), indexBefore);
    QCOMPARE(readFile(dataPath(base)), dataBefore);
    QCOMPARE(ReadArchiveIndex(base).entries.size(), oldEntries);
}

// Starts a QCoreApplication without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_ArchiveStore)
#include "tst_ArchiveStore.moc"
