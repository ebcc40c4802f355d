/*
 * Checks what loading a span of days from an archive yields and how a list then uses the rows:
 * cell texts, sorting, quick search, progress reports and stopping. Before each test, init writes
 * six entries with their message texts into an archive of that test's own, placed on and around
 * the edges of a span starting on 10 December 2025. Sorting returns row indexes and leaves the
 * rows in load order. A search works through those sorted indexes and returns a position among
 * them, so a hit must go through the order to reach its row.
 */
#include "archive/ArchiveListing.h"
#include "archive/ArchiveStore.h"
#include "core/OleDate.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using namespace qv::archive;
using namespace Qt::StringLiterals;

namespace {

// The offset and length stay unset here; AppendToArchive settles them when it places the texts.
// The message date is one day before the archiving date, so that the two date columns can be told
// apart.
ArchiveIndexEntry entryAt(const QDateTime &archived, const QByteArray &from, const QByteArray &subject, quint8 mark = 0,
                          bool attachments = false)
{
    ArchiveIndexEntry e;
    e.From = from;
    e.To = "me@here.ru";
    e.Subject = subject;
    e.ArchivedAt = core::toOleDate(archived);
    e.MessageDate = core::toOleDate(archived.addDays(-1));
    e.Mark = mark;
    e.HasAttachments = attachments ? 1 : 0;
    return e;
}

QByteArray message(const QByteArray &from, const QByteArray &subject)
{
    return "From: " + from + "\r\nTo: me@here.ru\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
}

// Subjects differ from entry to entry, so comparing this list checks both which rows were loaded
// and in what order.
QStringList subjects(const ArchiveRange &range)
{
    QStringList out;
    for (const ArchiveRow &row : range.rows)
        out << row.Subject;
    return out;
}

} // namespace

class tst_ArchiveListing : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_base;
    // Adding 23 days gives 2 January 2026, so the entries cross a year end and sorting by
    // day-first text differs from sorting by time.
    const QDate m_day{2025, 12, 10};

private Q_SLOTS:
    // m_dir lives as long as the test object, so the test function's name in the path keeps one
    // test from appending to the archive left by another.
    void init()
    {
        // The expected cell texts have dates day first with dots, as this locale writes them.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        m_base = m_dir.filePath(u"archive%1"_s.arg(QString::fromLatin1(QTest::currentTestFunction())));
        // The last two entries lie on 3 January 2026 at 00:00:00 and 00:00:01: the closing instant
        // of the range and one second past it. The third has question marks where characters were
        // lost, and its message below still carries them in encoded headers.
        const QList<ArchiveIndexEntry> entries{
            entryAt(QDateTime(m_day.addDays(-1), QTime(23, 59)), "early@x", "before the range"),
            entryAt(QDateTime(m_day, QTime(0, 0)), "a@x", "first", 1, true),
            entryAt(QDateTime(m_day, QTime(12, 0)), "J?rgen M?ller <j@x.de>", "Gr??e aus K?ln", 0),
            entryAt(QDateTime(m_day.addDays(23), QTime(8, 0)), "b@x", "Second", 7),
            entryAt(QDateTime(m_day.addDays(24), QTime(0, 0)), "c@x", "midnight after the range"),
            entryAt(QDateTime(m_day.addDays(24), QTime(0, 0, 1)), "d@x", "after the range"),
        };
        // Texts pair with entries by position, so both lists must keep the same length and order.
        const QList<QByteArray> texts{
            message("early@x", "before the range"),
            message("a@x", "first"),
            message("=?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.de>",
                    "=?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCUIGNhZsOpIOaXpeacrOiqng==?="),
            message("b@x", "Second"),
            message("c@x", "midnight after the range"),
            message("d@x", "after the range"),
        };
        QVERIFY(AppendToArchive(m_base, entries, texts));
    }

    void missingFilesGiveNothing()
    {
        // An archive that does not exist counts as an empty one, not as a failure, so the error
        // stays empty too.
        const ArchiveRange range = LoadArchiveRange(m_dir.filePath(u"none"_s), m_day, m_day);
        QVERIFY(range.rows.isEmpty());
        QVERIFY(range.error.isEmpty());
    }

    void rangeTakesWholeDaysAndTheFirstInstantAfter()
    {
        // The last day is 2 January, so the range closes at 00:00:00 on 3 January with that
        // instant included: c@x is in, d@x one second later is out, and so is 23:59 on 9 December.
        const ArchiveRange range = LoadArchiveRange(m_base, m_day, m_day.addDays(23));
        QCOMPARE(subjects(range), (QStringList{u"first"_s, u"Grüße aus Köln — café 日本語"_s, u"Second"_s,
                                               u"midnight after the range"_s}));
        QVERIFY(LoadArchiveRange(m_base, m_day.addDays(1), m_day).rows.isEmpty()); // D1 after D2
    }

    void charactersAsSentReplaceLostOnes()
    {
        // One day holds the midnight entry as row 0 and the noon entry with the lost characters as
        // row 1.
        const ArchiveRange range = LoadArchiveRange(m_base, m_day, m_day);
        QCOMPARE(range.rows.at(1).From, u"Jürgen Müller <j@x.de>"_s);
        QCOMPARE(range.rows.at(1).Subject, u"Grüße aus Köln — café 日本語"_s);
        // Fields that lost nothing are the index's own.
        QCOMPARE(range.rows.at(0).From, u"a@x"_s);
    }

    void cellsAndSorting()
    {
        const ArchiveRange range = LoadArchiveRange(m_base, m_day.addDays(-1), m_day.addDays(30));
        const QList<ArchiveRow> &rows = range.rows;
        QCOMPARE(rows.size(), 6);
        QCOMPARE(archiveCellText(rows[1], kColumnArchived), u"10.12.2025"_s);
        QCOMPARE(archiveCellText(rows[1], kColumnCreated), u"09.12.2025"_s);
        QCOMPARE(archiveCellText(rows[1], kColumnAttachments), u"X"_s);
        QCOMPARE(archiveCellText(rows[0], kColumnAttachments), QString());
        QCOMPARE(markPicture(rows[3].entry.Mark), 2);
        // Dates sort as texts, day first: 02.01.2026 before 09.12.2025.
        const QList<int> byDate = sortedArchiveOrder(rows, kColumnArchived, false);
        QCOMPARE(archiveCellText(rows[byDate.first()], kColumnArchived), u"02.01.2026"_s);
        QCOMPARE(archiveCellText(rows[byDate.last()], kColumnArchived), u"10.12.2025"_s);
        // Texts ignore letter case; descending reverses.
        const QList<int> bySubject = sortedArchiveOrder(rows, kColumnSubject, false);
        // The full order is after, before, first, Grüße, midnight, Second. A comparison by
        // character code would put the capital S of Second ahead of the small letters.
        QCOMPARE(rows[bySubject[0]].Subject, u"after the range"_s);
        QCOMPARE(rows[bySubject[4]].Subject, u"midnight after the range"_s);
        QCOMPARE(rows[bySubject[5]].Subject, u"Second"_s);
        QCOMPARE(rows[sortedArchiveOrder(rows, kColumnSubject, true).first()].Subject, u"Second"_s);
        // The marks are 7, 1 and four zeros, so only the first two places are settled by the mark.
        const QList<int> byMark = sortedArchiveOrder(rows, kColumnMark, true);
        QCOMPARE(rows[byMark[0]].Subject, u"Second"_s);
        QCOMPARE(rows[byMark[1]].Subject, u"first"_s);
    }

    void quickSearchLooksAtVisibleCellsOnly()
    {
        const ArchiveRange range = LoadArchiveRange(m_base, m_day.addDays(-1), m_day.addDays(30));
        const QList<int> order = sortedArchiveOrder(range.rows, kColumnArchived, false);
        // An empty search text finds nothing rather than matching the first row.
        QCOMPARE(findArchiveRow(range.rows, order, QString()), -1);
        const int found = findArchiveRow(range.rows, order, u"SECOND"_s);
        QCOMPARE(range.rows[order[found]].Subject, u"Second"_s);
        QCOMPARE(range.rows[order[findArchiveRow(range.rows, order, u"müller"_s)]].Subject,
                 u"Grüße aus Köln — café 日本語"_s);
        // Both dates are searched: 08.12 is only the first entry's creation date.
        QCOMPARE(range.rows[order[findArchiveRow(range.rows, order, u"08.12.2025"_s)]].Subject, u"before the range"_s);
        // Each sender contains an x, so the hit is whatever comes first in the sorted order: the
        // row of 02.01.2026, not the first one loaded.
        QCOMPARE(range.rows[order[findArchiveRow(range.rows, order, u"x"_s)]].Subject, u"Second"_s);
        // The hidden offset of the last entry is a number no visible cell holds.
        const QString offset = QString::number(range.rows.last().entry.DataOffset);
        // Guards the check below: a small offset such as 0 would be found inside a date and prove
        // nothing.
        QVERIFY(range.rows.last().entry.DataOffset > 300);
        QCOMPARE(findArchiveRow(range.rows, order, offset), -1);
    }

    void progressAndStop()
    {
        QList<qint64> positions;
        std::atomic<bool> stop{false};
        // Progress comes once per entry with the byte position in the index file, 392 and then 784
        // of 6 * 392 = 2352. The flag set during the second report ends the loading before a
        // third.
        const ArchiveRange range = LoadArchiveRange(
            m_base, m_day.addDays(-1), m_day.addDays(30),
            [&](qint64 position, qint64 size) {
                positions << position;
                QCOMPARE(size, qint64(6 * ArchiveIndexEntry::kSize));
                if (positions.size() == 2)
                    stop = true;
            },
            &stop);
        // Stopping keeps the two rows already read and marks the result as cancelled, so a caller
        // can tell a partial list from a full one.
        QVERIFY(range.cancelled);
        QCOMPARE(positions, (QList<qint64>{392, 784}));
        QCOMPARE(range.rows.size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_ArchiveListing)
#include "tst_ArchiveListing.moc"
