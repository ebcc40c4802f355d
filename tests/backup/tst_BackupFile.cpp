/*
 * Exercises WriteBackup and RestoreBackup from both ends of the file format. header() and item()
 * assemble backup bytes by hand, so a restore can be checked against input the writer did not
 * produce and a written file against a layout spelled out here. Restores are judged by the status,
 * counters, refused list and flags of the result, and by what then lies in the data directory. The
 * backup calls take no data directory, so a TempDataDir has to be created before them; the results
 * are read back through it. The last tests store a date range of the archive and check that the
 * live pair comes through unchanged.
 */
#include "archive/ArchiveStore.h"
#include "backup/BackupFile.h"
#include "core/Bzip2.h"
#include "core/Catalogue.h"
#include "core/CheckTrailer.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

using namespace qv;
using namespace qv::backup;

// Lets RestoreLimits be a column of a test data table, as addColumn and QFETCH below use it. The
// macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(qv::backup::RestoreLimits)

namespace {

// Builds the 34-byte file header: signature at 0 to 5, zeros up to 31, version in 32 and 33. The
// defaults give the header a restore accepts; tests pass other values to get one that is refused.
QByteArray header(quint16 version = 400, QByteArray signature = QByteArray("SPMBK\x1E", 6))
{
    QByteArray h(34, '\0');
    // The signature must be six bytes long. Another length would change the array's size, and
    // badHeaderChangesNothing takes a size of 34 to mean a complete header.
    h.replace(0, 6, signature);
    // Low byte first: 400 is 0x0190, so byte 32 becomes 0x90 and byte 33 becomes 0x01.
    h[32] = char(version & 0xFF);
    h[33] = char(version >> 8);
    return h;
}

// Builds one backup item: a 60-byte header followed by the packed content. Byte 0 holds the name
// length, the name starts at 1, the packed size is at 52 to 55 and the kind at 56; what is left
// stays zero. The name is taken as it is, even when empty or unfit, so that refusals can be
// tested. It must end before byte 52, or the size would overwrite it.
QByteArray item(const QByteArray &name, int kind, const QByteArray &content)
{
    // Level 5 has to match the writer: writtenFileMatchesLayout compares packed bytes, not just
    // unpacked content.
    const QByteArray packed = *core::bzip2Pack(content, 5);
    QByteArray h(60, '\0');
    h[0] = char(name.size());
    h.replace(1, name.size(), name);
    // This is the packed size, not the content's. A reader adds it to the 60 header bytes to find
    // the next item, which is how it can pass over one without unpacking it.
    qToLittleEndian<qint32>(qint32(packed.size()), h.data() + 52);
    h[56] = char(kind);
    return h + packed;
}

// Creates missing parent folders first. The file is flushed and closed when f goes out of scope,
// so the bytes are on disk before the caller starts a restore. A failed QVERIFY marks the test as
// failed but returns only from this helper, not from the test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, the same as an empty one. The tests therefore
// compare the result with content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name without it. Tests create their own TempDataDir, so none relies on files
// left by another.
class tst_BackupFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void handBuiltFileRestores();
    void onlyChosenKindsRestored();
    void restoredProtectedFileIsJournalled_data();
    void restoredProtectedFileIsJournalled();
    void writtenFileMatchesLayout();
    void emptyBackupIsHeaderOnly();
    void roundTrip();
    void badHeaderChangesNothing_data();
    void badHeaderChangesNothing();
    void unknownKindStops_data();
    void unknownKindStops();
    void unsafeNameSkipped_data();
    void unsafeNameSkipped();
    void longNameCutTo50();
    void truncatedItemFails();
    void acceptedAnalyzerNames();
    void itemsPastTheirKindsLimitAreRefused_data();
    void itemsPastTheirKindsLimitAreRefused();
    void itemsPastTheFreeSpaceAreRefused();
    void rangedArchiveLeavesLiveArchive();
    void failingRangedArchiveKeepsLiveArchive();
    void emptyRangeStoresEmptyArchive();
};

// Covers the seven kinds in one file. Kind 4 appears twice because the archive is a pair of files,
// which makes eight items. Bases and statistics (2 and 3) carry a bare name in the backup but land
// in db, while the others go to the data directory itself.
void tst_BackupFile::handBuiltFileRestores()
{
    test::TempDataDir dir;
    dir.write(QStringLiteral("accounts.dat"), "old accounts");
    const QByteArray file = header() + item("accounts.dat", 1, "new accounts")
                            + item("box.sdb", 2, QByteArray(100000, 'x')) + item("box.sta", 3, "stat")
                            + item("archive.spi", 4, "idx") + item("archive.spd", 4, "data")
                            + item("settings.dat", 5, "set") + item("rules.dat", 6, "rul")
                            + item("friends.dat", 7, "");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.itemCount, 8);
    QCOMPARE(r.restored, 8);
    QCOMPARE(dir.read(QStringLiteral("accounts.dat")), QByteArray("new accounts"));
    QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), QByteArray(100000, 'x'));
    QCOMPARE(dir.read(QStringLiteral("db/box.sta")), QByteArray("stat"));
    QCOMPARE(dir.read(QStringLiteral("archive.spi")), QByteArray("idx"));
    QCOMPARE(dir.read(QStringLiteral("archive.spd")), QByteArray("data"));
    QCOMPARE(dir.read(QStringLiteral("settings.dat")), QByteArray("set"));
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("rul"));
    // Existence is what counts here: an item that unpacks to zero bytes must still create its
    // file.
    QVERIFY(dir.exists(QStringLiteral("friends.dat")));
    // The flags name the kinds whose files were just replaced. onlyChosenKindsRestored checks the
    // opposite case, where a kind that was not restored stays unflagged.
    QVERIFY(r.flags.skipSaving(KindAccounts));
    QVERIFY(r.flags.skipSaving(KindWhiteList));
}

void tst_BackupFile::onlyChosenKindsRestored()
{
    test::TempDataDir dir;
    // The accounts item carries damaged data: choosing only the white list
    // must pass over it without decompressing.
    QByteArray bad = item("accounts.dat", 1, "x");
    // The item header takes 60 bytes, so these are bytes 5 and 6 of the packed stream, just behind
    // its four-byte "BZh5" start. The size field stays intact, and the next item can still be
    // found.
    bad[60 + 5] = 'Z';
    bad[60 + 6] = 'Z';
    const QByteArray file = header() + bad + item("friends.dat", 7, "friends");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    BackupKinds kinds;
    kinds.whiteList = true;
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), kinds);
    QVERIFY2(r.ok(), qPrintable(r.error));
    // itemCount includes the item that was passed over; restored counts just the one put in place.
    QCOMPARE(r.itemCount, 2);
    QCOMPARE(r.restored, 1);
    QVERIFY(!dir.exists(QStringLiteral("accounts.dat")));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("friends"));
    // Accounts were in the backup but not chosen, so their flag must stay clear. Otherwise saving
    // would be skipped for a file that was not replaced.
    QVERIFY(!r.flags.skipSaving(KindAccounts));
    QVERIFY(r.flags.skipSaving(KindWhiteList));
}

// The kind column is an int, so the enum values are converted; QFETCH has to name the same type as
// addColumn.
void tst_BackupFile::restoredProtectedFileIsJournalled_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("accounts") << QByteArray("accounts.dat") << int(KindAccounts);
    QTest::newRow("settings") << QByteArray("settings.dat") << int(KindSettings);
    QTest::newRow("rules") << QByteArray("rules.dat") << int(KindRules);
}

// A restore must also renew the journal's copy of a protected file. The restored content fails
// VerifyFile, which sends a reader to the journal; with a stale copy there, the reader would bring
// back the old content and silently undo the restore.
void tst_BackupFile::restoredProtectedFileIsJournalled()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    test::TempDataDir dir;
    const QString file = QString::fromLatin1(name);
    dir.write(file, "the copy in use before the restore");
    // Puts the old content in the journal first. If the restore left the journal alone,
    // RestoreCopy below would still succeed but return this text, and the last comparison would
    // fail.
    QVERIFY(core::StoreCopy(name));
    // Odd length: stamped files of odd length fail their check value.
    const QByteArray restored("restored odd-length content");
    // The content is 27 bytes long, which gives the odd length the check value depends on.
    writeFile(dir.file(QStringLiteral("in.bak")), header() + item(name, kind, restored));
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QVERIFY2(r.ok(), qPrintable(r.error));

    // What every reader of a protected file does first.
    QVERIFY(!core::VerifyFile(file));
    // Overwrites the restored file with the journal's copy, so the comparison that follows looks
    // at the journal and not at what RestoreBackup wrote.
    QVERIFY(core::RestoreCopy(name, dir.file(file)));
    QCOMPARE(dir.read(file), restored);
}

// Walks a written backup byte by byte. Items are expected in order of kind and, within a kind, by
// name: b.sdb is created before a.sdb here, yet a.sdb must come first. The .txt file in db belongs
// to no kind and must be left out, so six files give five items.
void tst_BackupFile::writtenFileMatchesLayout()
{
    test::TempDataDir dir;
    dir.write(QStringLiteral("accounts.dat"), "A");
    dir.write(QStringLiteral("db/b.sdb"), "B1");
    dir.write(QStringLiteral("db/a.sdb"), "B0");
    dir.write(QStringLiteral("db/a.sta"), "S");
    dir.write(QStringLiteral("db/a.txt"), "not saved");
    dir.write(QStringLiteral("friends.dat"), "W");
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds = BackupKinds::all();
    const WriteResult w = WriteBackup(out, options);
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(w.items, 5);
    const QByteArray bytes = readFile(out);
    QCOMPARE(bytes.left(34), header());
    struct Expected { QByteArray name; int kind; QByteArray content; };
    const QList<Expected> expected = {
        {"accounts.dat", 1, "A"}, {"a.sdb", 2, "B0"}, {"b.sdb", 2, "B1"}, {"a.sta", 3, "S"}, {"friends.dat", 7, "W"}};
    qsizetype pos = 34;
    for (const Expected &e : expected) {
        // Checked before the header is cut out, because mid() past the end returns a shorter array
        // and the fixed offsets below would then lie outside it.
        QVERIFY(pos + 60 <= bytes.size());
        const QByteArray h = bytes.mid(pos, 60);
        QCOMPARE(int(quint8(h[0])), int(e.name.size()));
        QCOMPARE(h.mid(1, e.name.size()), e.name);
        // The name field spans bytes 1 to 51, and its unused part must be zero. For a.sdb, five
        // bytes long, that is bytes 6 to 51, or 51 - 5 = 46 zeros.
        QCOMPARE(h.mid(1 + e.name.size(), 51 - e.name.size()), QByteArray(51 - e.name.size(), '\0'));
        QCOMPARE(int(quint8(h[56])), e.kind);
        QCOMPARE(h.mid(57, 3), QByteArray(3, '\0'));
        const qint32 size = qFromLittleEndian<qint32>(h.constData() + 52);
        const QByteArray packed = bytes.mid(pos + 60, size);
        // Packing the expected content again gives the exact bytes, so level and size field are
        // checked together: a wrong size would cut out a different stretch.
        QCOMPARE(packed, *core::bzip2Pack(e.content, 5));
        QVERIFY(packed.startsWith("BZh5"));
        // The first item starts at 34 and the second at 34 + 60 + the first one's packed size;
        // there is no padding between them.
        pos += 60 + size;
    }
    // Ending exactly at the file size shows that nothing follows the last item.
    QCOMPARE(pos, bytes.size());
}

// With no files to save, writing still succeeds and leaves just the 34 header bytes. Restoring
// that file is a success with zero items, not an error.
void tst_BackupFile::emptyBackupIsHeaderOnly()
{
    test::TempDataDir dir;
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds = BackupKinds::all();
    QVERIFY(WriteBackup(out, options).ok);
    QCOMPARE(readFile(out), header());
    const RestoreResult r = RestoreBackup(out, BackupKinds::all());
    QVERIFY(r.ok());
    QCOMPARE(r.itemCount, 0);
    QCOMPARE(r.restored, 0);
}

// Checks the writer and the reader against each other, with content far larger than in the other
// tests of the writer.
void tst_BackupFile::roundTrip()
{
    test::TempDataDir dir;
    QByteArray big;
    // The values repeat after 251 bytes: i = 0 gives 0, 1 gives 7 and 36 gives 252 % 251 = 1.
    // Since 251 is prime, a block lost or repeated at a power-of-two size shifts the pattern and
    // shows up in the comparison.
    for (int i = 0; i < 300000; ++i)
        big.append(char(i * 7 % 251));
    dir.write(QStringLiteral("db/box.sdb"), big);
    dir.write(QStringLiteral("rules.dat"), "rules");
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds = BackupKinds::all();
    QVERIFY(WriteBackup(out, options).ok);
    // One file is changed and the other removed, so the restore has to replace an existing target
    // as well as create a missing one.
    dir.write(QStringLiteral("db/box.sdb"), "changed");
    QFile::remove(dir.file(QStringLiteral("rules.dat")));
    const RestoreResult r = RestoreBackup(out, BackupKinds::all());
    QVERIFY(r.ok());
    QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), big);
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("rules"));
}

// A signature wrong in one byte and a file too short for the header give the same status and
// message. A wrong version has its own.
void tst_BackupFile::badHeaderChangesNothing_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString crc = QString::fromLatin1(kMsgBadHeader);
    QTest::newRow("signature last byte") << header(400, QByteArray("SPMBK\x1F", 6)) << int(RestoreResult::Status::BadHeader) << crc;
    QTest::newRow("signature letter") << header(400, QByteArray("SPMBX\x1E", 6)) << int(RestoreResult::Status::BadHeader) << crc;
    // The signature is right but the file ends after it, so the missing length alone must give
    // BadHeader.
    QTest::newRow("short file") << QByteArray("SPMBK\x1E", 6) << int(RestoreResult::Status::BadHeader) << crc;
    // 401 and 399 lie on either side of the accepted 400: neither a newer nor an older version
    // passes.
    QTest::newRow("version 401") << header(401) << int(RestoreResult::Status::BadVersion) << core::msg(u"msg_backup_ver");
    QTest::newRow("version 399") << header(399) << int(RestoreResult::Status::BadVersion) << core::msg(u"msg_backup_ver");
}

// A refused header must leave the data directory as it was, with no restored flag set.
void tst_BackupFile::badHeaderChangesNothing()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(QString, message);
    test::TempDataDir dir;
    dir.write(QStringLiteral("accounts.dat"), "old");
    QByteArray file = head;
    // A complete header is followed by a good item, so that there is something a careless restore
    // could put in place. The short row gets none: six bytes plus an item would be longer than 34,
    // and the row would no longer test a short file.
    if (file.size() == 34)
        file += item("accounts.dat", 1, "new");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    // The table holds the status as an int, and QCOMPARE needs both sides to have the same type.
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.message, message);
    QVERIFY(!r.flags.restored.any());
    QCOMPARE(dir.read(QStringLiteral("accounts.dat")), QByteArray("old"));
}

// The known kinds run from 1 to 7, so 0 and 8 are the nearest values outside.
void tst_BackupFile::unknownKindStops_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("0") << 0;
    QTest::newRow("8") << 8;
}

// An unknown kind fails the whole restore, unlike an unfit name, which costs just that item. Good
// items stand before and after the unknown one: the first must not be put in place although it was
// read without trouble, and the last must not be reached.
void tst_BackupFile::unknownKindStops()
{
    QFETCH(int, kind);
    test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), "live rules");
    const QByteArray file = header() + item("rules.dat", 6, "first") + item("x.dat", kind, "x")
                            + item("friends.dat", 7, "after");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QCOMPARE(r.status, RestoreResult::Status::Failed);
    QCOMPARE(r.message, QString::fromLatin1(kMsgUnknownKind));
    // Nothing is replaced from a backup that cannot be read to its end.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("live rules"));
    // The counter speaks of files put in place, so rules.dat does not count although its item was
    // sound.
    QCOMPARE(r.restored, 0);
    QVERIFY(!r.flags.restored.any());
    QVERIFY(!dir.exists(QStringLiteral("friends.dat")));
    QVERIFY(!dir.exists(QStringLiteral("x.dat")));
    // Files ending in .$rst are restored content not yet moved to its final name. A failed run
    // must not leave them behind.
    QCOMPARE(QDir(dir.path() + QStringLiteral("/data")).entryList({QStringLiteral("*.$rst")}, QDir::Files),
             QStringList());
}

// A name is judged together with its kind. box.sta would be accepted as statistics (3) but is
// refused as a base (2), and accounts.dat is refused when it claims to be part of the archive (4).
// The remaining rows hold path parts, forms that are no plain file name, or a missing mailbox name
// or extension.
void tst_BackupFile::unsafeNameSkipped_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("parent") << QByteArray("..") << 2;
    QTest::newRow("other file as settings") << QByteArray("evil.dat") << 5;
    QTest::newRow("accounts as archive") << QByteArray("accounts.dat") << 4;
    QTest::newRow("dot") << QByteArray(".") << 2;
    QTest::newRow("empty") << QByteArray() << 2;
    QTest::newRow("slash") << QByteArray("../evil.dat") << 2;
    QTest::newRow("backslash") << QByteArray("..\\evil.dat") << 2;
    QTest::newRow("drive") << QByteArray("C:evil.dat") << 2;
    QTest::newRow("absolute") << QByteArray("/tmp/evil.dat") << 2;
    // db holds only <mailbox>.sdb/.swc (bases) and <mailbox>.sta (statistics).
    QTest::newRow("other extension") << QByteArray("evil.dat") << 2;
    QTest::newRow("statistics as a base") << QByteArray("box.sta") << 2;
    QTest::newRow("base as statistics") << QByteArray("box.sdb") << 3;
    QTest::newRow("no mailbox name") << QByteArray(".sdb") << 2;
    // The escape ends before the x, which is no hex digit, so the name contains the single byte
    // 0x01.
    QTest::newRow("control byte") << QByteArray("bo\x01x.sdb") << 2;
    QTest::newRow("refused character") << QByteArray("a?b.sdb") << 3;
    // Fifty bytes is the length at which the writer cuts a name; longNameCutTo50 shows how such an
    // item comes about.
    QTest::newRow("cut to 50, extension lost") << QByteArray(50, 'n') << 2;
}

// An item with an unfit name is left out and listed in refused, while the restore goes on and
// still reports success. friends.dat stands behind the bad item to prove that reading continued.
void tst_BackupFile::unsafeNameSkipped()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    test::TempDataDir dir;
    const QByteArray file = header() + item(name, kind, "evil") + item("friends.dat", 7, "ok");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QVERIFY(r.ok());
    QCOMPARE(r.restored, 1);
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("ok"));
    QVERIFY(!dir.exists(QStringLiteral("evil.dat")));
    QVERIFY(!dir.exists(QStringLiteral("accounts.dat")));
    // The data directory is dir.path() + "/data": check the folders above it.
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("evil.dat"))));
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("../evil.dat"))));
    // Listing the whole folder also catches a bad item stored under a changed name. A db folder
    // that does not exist gives an empty list as well.
    const QStringList dbFiles = QDir(dir.file(QStringLiteral("db"))).entryList(QDir::Files);
    QVERIFY2(dbFiles.isEmpty(), qPrintable(dbFiles.join(u',')));
    QCOMPARE(r.refused.size(), 1);
}

void tst_BackupFile::longNameCutTo50()
{
    // A base whose name passes 50 bytes is stored cut; the cut name is none
    // the program reads, so a restore refuses it instead of leaving an
    // extensionless file in db.
    test::TempDataDir dir;
    // 64 characters in all. The first 50 are all n, so cutting there loses the .sdb along with the
    // last ten of them.
    const QString longName = QString(60, QLatin1Char('n')) + QStringLiteral(".sdb");
    dir.write(QStringLiteral("db/") + longName, "base");
    dir.write(QStringLiteral("db/short.sdb"), "short base");
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds.bases = true;
    QVERIFY(WriteBackup(out, options).ok);
    const QByteArray bytes = readFile(out);
    // Byte 34 is the first one after the file header, so it is the name length of the first item,
    // and the name follows from 35. The long name comes first because n sorts before the s of
    // short.sdb.
    QCOMPARE(int(quint8(bytes[34])), 50);
    QCOMPARE(bytes.mid(35, 50), QByteArray(50, 'n'));
    // Both originals are deleted, so whatever db holds afterwards was put there by the restore.
    QFile::remove(dir.file(QStringLiteral("db/") + longName));
    QFile::remove(dir.file(QStringLiteral("db/short.sdb")));
    const RestoreResult r = RestoreBackup(out, BackupKinds::all());
    QVERIFY(r.ok());
    QCOMPARE(r.restored, 1);
    QCOMPARE(r.refused.size(), 1);
    // The refusal is reported under the cut name, since that is all the backup holds; the full
    // name cannot be recovered from it.
    QVERIFY2(r.refused.first().startsWith(QString(50, QLatin1Char('n'))), qPrintable(r.refused.first()));
    QCOMPARE(QDir(dir.file(QStringLiteral("db"))).entryList(QDir::Files), QStringList{QStringLiteral("short.sdb")});
}

// The last item's size field promises more bytes than the file has left. That fails the whole
// restore instead of just dropping the item.
void tst_BackupFile::truncatedItemFails()
{
    test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "old");
    QByteArray file = header() + item("rules.dat", 6, "r") + item("friends.dat", 7, QByteArray(5000, 'f'));
    // Ten bytes is less than the packed data of the last item, so the cut falls inside that data
    // and the item's header remains whole.
    file.chop(10);
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QCOMPARE(r.status, RestoreResult::Status::Failed);
    QCOMPARE(r.message, QString::fromLatin1(kMsgRunError));
    // The rules before the damage are not put in place either: the data
    // directory is never left half restored.
    QVERIFY(!dir.exists(QStringLiteral("rules.dat")));
    QVERIFY(!dir.exists(QStringLiteral("rules.dat.$rst")));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("old"));
    QVERIFY(!r.flags.restored.any());
}

// Names are stored as Windows-1251 bytes but become Unicode file names on disk. Letters outside
// ASCII, spaces and brackets are all acceptable. A base may end in .sdb or .swc, statistics in
// .sta.
void tst_BackupFile::acceptedAnalyzerNames()
{
    test::TempDataDir dir;
    const QByteArray cyrillic("\xcf\xee\xf7\xf2\xe0"); // a mailbox name in Windows-1251
    const QByteArray file = header() + item("default.sdb", 2, "d") + item(cyrillic + ".sdb", 2, "b")
                            + item(cyrillic + ".swc", 2, "w") + item(cyrillic + ".sta", 3, "s")
                            + item("my box (2).sdb", 2, "m");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all());
    QVERIFY2(r.ok(), qPrintable(r.error));
    // Compared as a list so that a failure prints the names that were refused.
    QCOMPARE(r.refused, QStringList());
    QCOMPARE(r.restored, 5);
    // The same five letters as the bytes in cyrillic: if they were decoded with another code page,
    // the files would not be found under this name.
    const QString name = QStringLiteral("Почта");
    QCOMPARE(dir.read(QStringLiteral("db/") + name + QStringLiteral(".swc")), QByteArray("w"));
    QCOMPARE(dir.read(QStringLiteral("db/") + name + QStringLiteral(".sta")), QByteArray("s"));
    QCOMPARE(dir.read(QStringLiteral("db/my box (2).sdb")), QByteArray("m"));
}

// A few kilobytes of backup must not unpack into gigabytes: each item is
// bounded by what the program writes for its kind. The refused item is
// reported, the others restore and nothing of it stays.
void tst_BackupFile::itemsPastTheirKindsLimitAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<RestoreLimits>("limits");
    // Three different limits show which one applies to a kind. If rules were held to analyzerItem,
    // 1001 would be within 2000 and the row would fail; a base of 2001 would likewise pass under
    // archiveItem's 3000.
    RestoreLimits lowered;
    lowered.smallItem = 1000;
    lowered.analyzerItem = 2000;
    lowered.archiveItem = 3000;
    // One byte above the constant, used with default-constructed limits: this checks that the
    // limit is in force when the caller sets none.
    const qsizetype small = kMaxSmallItemSize + 1;
    QTest::newRow("settings past the default") << QByteArray("settings.dat") << int(KindSettings) << small << RestoreLimits();
    QTest::newRow("accounts past the default") << QByteArray("accounts.dat") << int(KindAccounts) << small << RestoreLimits();
    QTest::newRow("rules") << QByteArray("rules.dat") << int(KindRules) << qsizetype(1001) << lowered;
    QTest::newRow("base") << QByteArray("box.sdb") << int(KindBases) << qsizetype(2001) << lowered;
    QTest::newRow("statistics") << QByteArray("box.sta") << int(KindStatistics) << qsizetype(2001) << lowered;
    QTest::newRow("archive") << QByteArray("archive.spd") << int(KindArchive) << qsizetype(3001) << lowered;
}

void tst_BackupFile::itemsPastTheirKindsLimitAreRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    QFETCH(qsizetype, size);
    QFETCH(RestoreLimits, limits);
    test::TempDataDir dir;
    // Mirrors where a restore puts things: bases and statistics go to db, the rest to the data
    // directory. The live file must sit at the real target, or its survival would prove nothing.
    const QString target = (kind == KindBases || kind == KindStatistics ? QStringLiteral("db/") : QString())
                           + QString::fromLatin1(name);
    dir.write(target, "live");
    // A run of equal bytes packs extremely well, so the content passes the limit while the backup
    // stays tiny.
    const QByteArray file = header() + item(name, kind, QByteArray(size, '\0')) + item("friends.dat", 7, "ok");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    // Shows that the refusal cannot come from the size of the backup file: the limit is about
    // unpacked bytes.
    QVERIFY(QFileInfo(dir.file(QStringLiteral("in.bak"))).size() < 20000);
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all(), {}, limits);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.restored, 1);
    QCOMPARE(r.refused.size(), 1);
    // A refused entry reads as the name, a colon and a space, then the reason.
    QVERIFY2(r.refused.first().startsWith(QString::fromLatin1(name) + QStringLiteral(": ")), qPrintable(r.refused.first()));
    QCOMPARE(dir.read(target), QByteArray("live"));
    QVERIFY(!dir.exists(target + QStringLiteral(".$rst")));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("ok"));
}

// totalSize is one budget shared by the items in file order. Of 1500 bytes, rules.dat uses 1000
// and leaves 500; friends.dat needs 1000 and is refused; accounts.dat needs 1 and still fits. A
// refused item must neither use up the budget nor end the restore.
void tst_BackupFile::itemsPastTheFreeSpaceAreRefused()
{
    test::TempDataDir dir;
    const QByteArray file = header() + item("rules.dat", 6, QByteArray(1000, 'r'))
                            + item("friends.dat", 7, QByteArray(1000, 'f')) + item("accounts.dat", 1, "a");
    writeFile(dir.file(QStringLiteral("in.bak")), file);
    RestoreLimits limits;
    limits.totalSize = 1500;
    const RestoreResult r = RestoreBackup(dir.file(QStringLiteral("in.bak")), BackupKinds::all(), {}, limits);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.restored, 2);
    QCOMPARE(r.refused.size(), 1);
    QVERIFY2(r.refused.first().startsWith(QStringLiteral("friends.dat: ")), qPrintable(r.refused.first()));
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray(1000, 'r'));
    QCOMPARE(dir.read(QStringLiteral("accounts.dat")), QByteArray("a"));
    QVERIFY(!dir.exists(QStringLiteral("friends.dat")));
    QVERIFY(!dir.exists(QStringLiteral("friends.dat.$rst")));
}

// Fills the live archive with two messages, dated 1 March and 1 May 2026, for the range tests to
// choose from. It writes to the current data directory, so the caller's TempDataDir must already
// exist.
static void makeArchive()
{
    // Both messages share these fields, so nothing but the date decides which one a range takes,
    // and the text tells them apart afterwards.
    const QList<QByteArray> entry = {"1", "from@example.org", "to@example.org", "Subject", "0", "0", "0", "0",
                                     "0", "0", "0", "0", "0"};
    QList<archive::ArchiveItem> items;
    items.append(archive::BuildArchiveEntry(entry, "text one", QDateTime(QDate(2026, 3, 1), QTime(10, 0))));
    items.append(archive::BuildArchiveEntry(entry, "text two", QDateTime(QDate(2026, 5, 1), QTime(10, 0))));
    QString error;
    QVERIFY2(archive::AppendToArchive(archive::liveArchiveBase(), items, &error), qPrintable(error));
}

// A range from 1 April to 1 June takes in just the May message. The live pair must be byte for
// byte the same after the run, while the backup holds the reduced one.
void tst_BackupFile::rangedArchiveLeavesLiveArchive()
{
    test::TempDataDir dir;
    makeArchive();
    const QByteArray spi = dir.read(QStringLiteral("archive.spi"));
    const QByteArray spd = dir.read(QStringLiteral("archive.spd"));
    // Guards the comparison below, which would also hold for an archive that had not been written
    // at all.
    QVERIFY(!spi.isEmpty());
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds.archive = true;
    options.useArchiveRange = true;
    options.archiveFrom = QDate(2026, 4, 1);
    options.archiveTo = QDate(2026, 6, 1);
    const WriteResult w = WriteBackup(out, options);
    QVERIFY2(w.ok, qPrintable(w.error));
    // Index and data are separate items, so an archive of one message still counts as two.
    QCOMPARE(w.items, 2);
    QCOMPARE(dir.read(QStringLiteral("archive.spi")), spi);
    QCOMPARE(dir.read(QStringLiteral("archive.spd")), spd);
    // A leftover with this suffix would mean the run had not tidied up after swapping the range
    // copy in and out.
    QVERIFY(!dir.exists(QStringLiteral("archive.spi.$$$")));

    // Emptied before restoring, so the single entry found afterwards must come from the backup.
    // The live archive held two.
    QVERIFY(archive::ClearArchive());
    QVERIFY(RestoreBackup(out, BackupKinds::all()).ok());
    const archive::ArchiveIndex index = archive::ReadArchiveIndex(archive::liveArchiveBase());
    QCOMPARE(index.entries.size(), 1);
    QCOMPARE(dir.read(QStringLiteral("archive.spd")), QByteArray("text two"));
}

// A run that stops halfway must undo its work on two sides: the live archive returns to its place,
// and an earlier backup under the same name keeps its content.
void tst_BackupFile::failingRangedArchiveKeepsLiveArchive()
{
    test::TempDataDir dir;
    makeArchive();
    dir.write(QStringLiteral("accounts.dat"), "A");
    const QByteArray spi = dir.read(QStringLiteral("archive.spi"));
    const QByteArray spd = dir.read(QStringLiteral("archive.spd"));
    const QString out = dir.file(QStringLiteral("out.bak"));
    // Stands for a backup the user already has. It must not be lost when the new one fails.
    writeFile(out, "earlier backup");
    WriteOptions options;
    options.kinds = BackupKinds::all();
    options.useArchiveRange = true;
    options.archiveFrom = QDate(2026, 4, 1);
    options.archiveTo = QDate(2026, 6, 1);
    // Stops the run while the range copy stands in place of the live pair.
    options.beforeItem = [](int kind, const QString &file) {
        // Returning false stops the run. The index comes before the data file, so the stop falls
        // between the two halves of the pair, when archive.spi has already been handled.
        return !(kind == KindArchive && file.endsWith(QLatin1String(".spd")));
    };
    const WriteResult w = WriteBackup(out, options);
    QVERIFY(!w.ok);
    QCOMPARE(dir.read(QStringLiteral("archive.spi")), spi);
    QCOMPARE(dir.read(QStringLiteral("archive.spd")), spd);
    QVERIFY(!dir.exists(QStringLiteral("archive.spi.$$$")));
    // Both halves are checked, since the run ends between them and each could be left behind on
    // its own.
    QVERIFY(!dir.exists(QStringLiteral("archive.spd.$$$")));
    QCOMPARE(readFile(out), QByteArray("earlier backup"));
}

// A range without messages still stores both archive files, as items with empty content. Restoring
// such a backup can then replace a filled archive with an empty one, which it could not do if the
// items were left out.
void tst_BackupFile::emptyRangeStoresEmptyArchive()
{
    test::TempDataDir dir;
    makeArchive();
    const QByteArray spi = dir.read(QStringLiteral("archive.spi"));
    const QString out = dir.file(QStringLiteral("out.bak"));
    WriteOptions options;
    options.kinds.archive = true;
    options.useArchiveRange = true;
    options.archiveFrom = QDate(2025, 1, 1);
    options.archiveTo = QDate(2025, 2, 1);
    const WriteResult w = WriteBackup(out, options);
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(w.items, 2);
    const QByteArray bytes = readFile(out);
    const QByteArray empty = *core::bzip2Pack(QByteArray(), 5);
    // An empty bzip2 stream takes 14 bytes, so the file comes to 34 + 2 * (60 + 14) = 182 bytes.
    QCOMPARE(bytes.size(), 34 + 2 * (60 + empty.size()));
    QCOMPARE(bytes.mid(34 + 1, 11), QByteArray("archive.spi"));
    QCOMPARE(bytes.mid(34 + 60, empty.size()), empty);
    // The second item begins at 34 + 60 + 14 = 108, and its name one byte later, behind the length
    // byte.
    QCOMPARE(bytes.mid(34 + 60 + empty.size() + 1, 11), QByteArray("archive.spd"));
    QCOMPARE(dir.read(QStringLiteral("archive.spi")), spi);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_BackupFile)
#include "tst_BackupFile.moc"
