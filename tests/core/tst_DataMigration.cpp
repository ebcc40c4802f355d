/*
 * Checks the copying of an old installation's files into the data folder. Each test fills a
 * temporary source folder or leaves it empty, calls migrateDataFrom(), and compares the files on
 * disk with the copied, kept, skipped and failed counters in the result. Files already in the
 * target win over old ones, and one file that fails does not stop the others. The target is the
 * data folder set up by TempDataDir unless a second argument names another.
 */
#include "core/DataMigration.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace qv::core;

namespace {

void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The marker text keeps an absent file apart from an empty one and shows up in the failure
// message.
QByteArray get(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_DataMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copiesTheOldInstallation()
    {
        qv::test::TempDataDir dir;
        QTemporaryDir old;
        const QString o = old.path();
        // Files are taken from the top level and from archive, db and img, one level deep. The
        // name filter looks for .exe anywhere in the name and minds the case, which is why
        // Setup.EXE passes and notes.exe.txt does not.
        put(o + QStringLiteral("/accounts.dat"), "old accounts");
        put(o + QStringLiteral("/settings.dat"), "old settings");
        put(o + QStringLiteral("/quorvex.exe"), "program");
        put(o + QStringLiteral("/Setup.EXE"), "upper-case name: copied");
        put(o + QStringLiteral("/notes.exe.txt"), "contains .exe: not copied");
        put(o + QStringLiteral("/.hidden"), "hidden");
        put(o + QStringLiteral("/archive/old.spd"), "archive");
        put(o + QStringLiteral("/db/box.sdb"), "base");
        put(o + QStringLiteral("/db/box.sta"), "stats");
        put(o + QStringLiteral("/db/tool.exe"), "x");
        put(o + QStringLiteral("/img/NetLinkRu.bmp"), "bmp");
        put(o + QStringLiteral("/skins/blue.skn"), "skin: not one of the folders");
        put(o + QStringLiteral("/db/deeper/x.sdb"), "not descended into");
        QVERIFY(QFile::link(o + QStringLiteral("/nowhere"), o + QStringLiteral("/dangling.dat")));
        // These two exist in both places and must keep the new content; they make up the kept
        // count of 2.
        dir.write(QStringLiteral("settings.dat"), "new settings");
        dir.write(QStringLiteral("db/box.sta"), "new stats");

        const MigrationResult r = migrateDataFrom(o);
        const QString t = dir.path() + QStringLiteral("/data");
        QCOMPARE(get(t + QStringLiteral("/accounts.dat")), QByteArray("old accounts"));
        QCOMPARE(get(t + QStringLiteral("/settings.dat")), QByteArray("new settings"));
        QCOMPARE(get(t + QStringLiteral("/Setup.EXE")), QByteArray("upper-case name: copied"));
        QCOMPARE(get(t + QStringLiteral("/.hidden")), QByteArray("hidden"));
        QCOMPARE(get(t + QStringLiteral("/archive/old.spd")), QByteArray("archive"));
        QCOMPARE(get(t + QStringLiteral("/db/box.sdb")), QByteArray("base"));
        QCOMPARE(get(t + QStringLiteral("/db/box.sta")), QByteArray("new stats"));
        QCOMPARE(get(t + QStringLiteral("/img/NetLinkRu.bmp")), QByteArray("bmp"));
        for (const char *absent : {"quorvex.exe", "notes.exe.txt", "db/tool.exe", "skins", "db/deeper", "dangling.dat"})
            QVERIFY2(!QFileInfo::exists(t + QLatin1Char('/') + QLatin1String(absent)), absent);
        // Copied are accounts.dat, Setup.EXE, .hidden, old.spd, box.sdb and NetLinkRu.bmp. Skipped
        // are quorvex.exe, notes.exe.txt and tool.exe; skins and db/deeper are passed over without
        // being counted anywhere.
        QCOMPARE(r.copied, 6);
        QCOMPARE(r.kept, 2);
        QCOMPARE(r.skipped, 3);
        QCOMPARE(r.failed, 1); // the dangling link: passed over, the rest went on
        // The old installation is left as it was.
        QCOMPARE(get(o + QStringLiteral("/settings.dat")), QByteArray("old settings"));
    }

    void foldersAreCreatedEvenWithNothingToCopy()
    {
        qv::test::TempDataDir dir;
        QTemporaryDir old;
        const MigrationResult r = migrateDataFrom(old.path());
        for (const char *folder : {"archive", "db", "img"})
            QVERIFY(QFileInfo(dir.file(QLatin1String(folder))).isDir());
        QCOMPARE(r.copied + r.kept + r.skipped + r.failed, 0);
        // A source folder that does not exist is treated like an empty one, not as a failure.
        const MigrationResult missing = migrateDataFrom(old.path() + QStringLiteral("/gone"));
        QCOMPARE(missing.copied + missing.failed, 0);
    }

    void sameDirectoryCopiesNothing()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("accounts.dat"), "a");
        // The trailing slash makes the text differ from the data folder's path, so comparing the
        // two as plain strings would not show that they are the same folder.
        const MigrationResult r = migrateDataFrom(dir.path() + QStringLiteral("/data/"));
        QCOMPARE(r.copied + r.kept + r.failed, 0);
    }

    void aBlockedFolderFailsOnlyItsFiles()
    {
        qv::test::TempDataDir dir;
        QTemporaryDir old;
        put(old.path() + QStringLiteral("/img/a.bmp"), "a");
        put(old.path() + QStringLiteral("/db/b.sdb"), "b");
        // The plain file takes the name of the img folder, so a.bmp has nowhere to go and counts
        // as failed, while b.sdb is still copied. The blocking file must survive unchanged.
        dir.write(QStringLiteral("img"), "a file where the folder should be");
        const MigrationResult r = migrateDataFrom(old.path());
        QCOMPARE(r.copied, 1);
        QCOMPARE(r.failed, 1);
        QCOMPARE(dir.read(QStringLiteral("db/b.sdb")), QByteArray("b"));
        QCOMPARE(dir.read(QStringLiteral("img")), QByteArray("a file where the folder should be"));
    }

    void explicitTarget()
    {
        QTemporaryDir old;
        QTemporaryDir target;
        put(old.path() + QStringLiteral("/rules.dat"), "r");
        // No TempDataDir is needed here, because the second argument replaces the data folder as
        // the target.
        QCOMPARE(migrateDataFrom(old.path(), target.path()).copied, 1);
        QCOMPARE(get(target.path() + QStringLiteral("/rules.dat")), QByteArray("r"));
    }
};

QTEST_GUILESS_MAIN(tst_DataMigration)
#include "tst_DataMigration.moc"
