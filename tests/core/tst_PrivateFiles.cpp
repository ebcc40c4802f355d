#include "core/AtomicFile.h"
#include "core/DataDir.h"
#include "core/PrivateFiles.h"
#include "core/Registry.h"
#include "core/TLogSession.h"
#include "support/FileModes.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace qv;
using test::modeOf;
using test::setMode;
using namespace Qt::StringLiterals;

namespace {

// A file or folder (ending in "/") with its mode.
void make(const QString &path, int mode)
{
    if (path.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("private");
    }
    setMode(path, mode);
}

} // namespace

// The data folder and what the program keeps in it are readable by the user
// only: new files get 0600 whatever their old mode, and the start takes
// group and other access away from what an older version left open.
class tst_PrivateFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startTightensTheDataFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("mailbox passwords") << u"accounts.dat"_s << 0644 << 0600;
        QTest::newRow("the archived mail") << u"archive.spd"_s << 0666 << 0600;
        QTest::newRow("already private") << u"log.rdb"_s << 0600 << 0600;
        QTest::newRow("owner's own access kept") << u"settings.dat"_s << 0444 << 0400;
        QTest::newRow("analyzer folder") << u"db/"_s << 0755 << 0700;
        QTest::newRow("analyzer base") << u"db/box.sdb"_s << 0644 << 0600;
        QTest::newRow("below the analyzer folder") << u"db/old/box.sta"_s << 0664 << 0600;
        QTest::newRow("unpacked messages") << u"temp/"_s << 0777 << 0700;
        QTest::newRow("unpacked message") << u"temp/vud0001.MSG"_s << 0644 << 0600;
        QTest::newRow("a program beside the data") << u"quorvex-cli"_s << 0755 << 0755;
        QTest::newRow("shipped pictures") << u"img/"_s << 0755 << 0755;
        QTest::newRow("shipped picture") << u"img/NetLinkRu.bmp"_s << 0644 << 0644;
    }

    void startTightensTheDataFolder()
    {
        QFETCH(QString, entry);
        QFETCH(int, before);
        QFETCH(int, after);
        test::TempDataDir dir;
        const QString data = dir.file(QString());
        setMode(data, 0755);
        make(dir.file(entry), before);

        QCOMPARE(core::DataDir::resolve(data), QDir::cleanPath(data));
        QCOMPARE(modeOf(data), 0700);
        QCOMPARE(modeOf(QDir::cleanPath(dir.file(entry))), after);
    }

    // The changes go to the session log that opens next.
    void changesAreLogged()
    {
        test::TempDataDir dir;
        make(dir.file(u"accounts.dat"_s), 0644);
        core::DataDir::resolve(dir.file(QString()));
        {
            core::TLogSession log(dir.file(u"log.txt"_s), 1000);
        }
        const QByteArray log = dir.read(u"log.txt"_s);
        QVERIFY2(log.contains("made private: " + QFile::encodeName(dir.file(u"accounts.dat"_s)) + " (0644 -> 0600)"),
                 log.constData());
        // Said once: the next log has nothing more to tell.
        QFile::remove(dir.file(u"log.txt"_s));
        {
            core::TLogSession log(dir.file(u"log.txt"_s), 1000);
        }
        QVERIFY(!dir.read(u"log.txt"_s).contains("made private"));
    }

    // Links are neither changed nor followed out of the folder.
    void linksAreNotFollowed()
    {
        test::TempDataDir dir;
        const QString outsideFile = dir.path() + u"/outside.txt"_s;
        const QString outsideFolder = dir.path() + u"/outside/"_s;
        make(outsideFile, 0644);
        make(outsideFolder, 0755);
        make(outsideFolder + u"note.txt"_s, 0644);
        QVERIFY(QDir().mkpath(dir.file(u"db"_s)));
        QVERIFY(QFile::link(outsideFile, dir.file(u"accounts.dat"_s)));
        QVERIFY(QFile::link(outsideFile, dir.file(u"db/box.sdb"_s)));
        QVERIFY(QFile::link(outsideFolder, dir.file(u"temp"_s)));

        core::DataDir::resolve(dir.file(QString()));
        QCOMPARE(modeOf(outsideFile), 0644);
        QCOMPARE(modeOf(outsideFolder), 0755);
        QCOMPARE(modeOf(outsideFolder + u"note.txt"_s), 0644);
    }

    // The program's own directory, shared with its executables, keeps its
    // mode; its data files do not.
    void programDirectoryKeepsItsMode()
    {
        test::TempDataDir dir;
        const QString data = dir.file(QString());
        setMode(data, 0755);
        make(dir.file(u"accounts.dat"_s), 0644);
        const QStringList changes = core::makeDataFolderPrivate(data, false);
        QCOMPARE(modeOf(data), 0755);
        QCOMPARE(modeOf(dir.file(u"accounts.dat"_s)), 0600);
        QCOMPARE(changes.size(), 1);
    }

    void atomicWriteIsPrivate_data()
    {
        QTest::addColumn<int>("oldMode"); // -1: no old file
        QTest::newRow("new file") << -1;
        QTest::newRow("over a file readable by all") << 0644;
        QTest::newRow("over a file writable by all") << 0666;
    }

    // Also without the program's umask: the test process keeps its own.
    void atomicWriteIsPrivate()
    {
        QFETCH(int, oldMode);
        test::TempDataDir dir;
        const QString path = dir.file(u"settings.dat"_s);
        if (oldMode >= 0)
            make(path, oldMode);
        QVERIFY(core::writeFileAtomically(path, "new content"));
        QCOMPARE(dir.read(u"settings.dat"_s), QByteArray("new content"));
        QCOMPARE(modeOf(path), 0600);
    }

    // Files and folders made by any code after the call are private, and the
    // per-user configuration folder is made private.
    void newFilesAreOwnerOnly()
    {
        test::TempDataDir dir;
        const QString configFolder = QFileInfo(core::Registry::iniPath()).absolutePath();
        make(configFolder + QLatin1Char('/'), 0755);
        const mode_t processMask = ::umask(022);
        const QStringList changes = core::restrictNewFilesToOwner();
        const QString folder = dir.file(u"made/later"_s);
        const bool madeFolder = QDir().mkpath(folder);
        QFile appended(folder + u"/log.txt"_s);
        const bool opened = appended.open(QIODevice::Append);
        appended.close();
        ::umask(processMask);

        QVERIFY(madeFolder && opened);
        QCOMPARE(modeOf(dir.file(u"made"_s)), 0700);
        QCOMPARE(modeOf(folder + u"/log.txt"_s), 0600);
        QCOMPARE(modeOf(configFolder), 0700);
        QCOMPARE(changes, QStringList{u"made private: %1 (0755 -> 0700)"_s.arg(configFolder)});
    }
};

QTEST_GUILESS_MAIN(tst_PrivateFiles)
#include "tst_PrivateFiles.moc"
