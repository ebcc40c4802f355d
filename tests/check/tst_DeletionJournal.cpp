/*
 * Checks that the journal of unfinished deletions keeps a separate record of UIDs for each mailbox
 * key, and that it refuses a damaged file. The first test writes and reads back through
 * DeletionJournal alone; the other puts deleting.dat into a temporary data folder by hand and
 * expects both reading and writing to fail. Those bytes repeat the journal's layout, so a change
 * of layout has to be made here as well.
 */
#include "check/DeletionJournal.h"

#include "support/TempDataDir.h"

#include <QDataStream>
#include <QFile>
#include <QTest>

using namespace qv;
using namespace qv::check;

class tst_DeletionJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One record per server mailbox; clearing the last removes the file.
    void recordsPerMailbox()
    {
        test::TempDataDir dir;
        PendingDeletion record;
        // Reading before anything was written succeeds and gives an empty record, so a missing
        // file is not an error.
        QVERIFY(DeletionJournal::read("IMAP h:143 a", record));
        QVERIFY(record.isEmpty());
        QVERIFY(DeletionJournal::write("IMAP h:143 a", {"17", {3, 4}}));
        QVERIFY(DeletionJournal::write("IMAP h:143 b", {"", {9}}));
        QVERIFY(DeletionJournal::read("IMAP h:143 a", record));
        QCOMPARE(record, PendingDeletion({"17", {3, 4}}));
        // A second write replaces the record instead of merging: 3 and 4 are gone afterwards, only
        // 5 is left.
        QVERIFY(DeletionJournal::write("IMAP h:143 a", {"18", {5}}));
        QVERIFY(DeletionJournal::read("IMAP h:143 a", record));
        QCOMPARE(record, PendingDeletion({"18", {5}}));

        QVERIFY(DeletionJournal::write("IMAP h:143 a", {}));
        QVERIFY(DeletionJournal::read("IMAP h:143 a", record));
        QVERIFY(record.isEmpty());
        QVERIFY(DeletionJournal::read("IMAP h:143 b", record));
        QCOMPARE(record, PendingDeletion({"", {9}}));
        QVERIFY(DeletionJournal::write("IMAP h:143 b", {}));
        QVERIFY(!QFile::exists(DeletionJournal::path()));
    }

    // A file that cannot be read is neither believed nor written over.
    void damagedFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("data");
        QByteArray good;
        {
            QDataStream out(&good, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_0);
            out << QByteArray("QVDELETING") << qint32(1) << qint32(1) << QByteArray("IMAP h:143 a") << QByteArray("7")
                << qint32(2) << quint64(3) << quint64(4);
        }
        // The last 20 bytes are the UID count (4) and two UIDs (2 x 8). A count with no UIDs
        // behind it takes their place.
        QByteArray hugeCount = good.left(good.size() - 20);
        QDataStream(&hugeCount, QIODevice::Append) << qint32(0x7fffffff);
        QTest::newRow("garbage") << QByteArray("garbage");
        QTest::newRow("cut short") << good.left(good.size() - 3);
        QTest::newRow("absurd UID count") << hugeCount;
        QTest::newRow("trailing bytes") << good + "x";
        // The leading text takes 4 length bytes and 10 characters, so the big-endian version fills
        // bytes 14 to 17 and byte 17 is its lowest.
        QTest::newRow("later version") << QByteArray(good).replace(17, 1, "\x02");
    }
    void damagedFileIsLeftAlone()
    {
        QFETCH(QByteArray, data);
        test::TempDataDir dir;
        dir.write(QStringLiteral("deleting.dat"), data);
        PendingDeletion record;
        QString error;
        QVERIFY(!DeletionJournal::read("IMAP h:143 a", record, &error));
        QVERIFY(error.contains(QStringLiteral("deleting.dat")));
        QVERIFY(record.isEmpty());
        QVERIFY(!DeletionJournal::write("IMAP h:143 a", {"7", {5}}));
        // Clearing is refused too, since it would otherwise remove a file whose other records are
        // unknown.
        QVERIFY(!DeletionJournal::write("IMAP h:143 a", {}));
        QCOMPARE(dir.read(QStringLiteral("deleting.dat")), data);
    }
};

QTEST_GUILESS_MAIN(tst_DeletionJournal)
#include "tst_DeletionJournal.moc"
