/*
 * Checks the lock on the data folder: which shared and exclusive holds go together, and what ends
 * a hold. The lock objects are given no path, so the TempDataDir has to exist before tryLock() is
 * called. Mostly two objects in one process play two programs; one test uses the flock tool as a
 * real second process.
 */
#include "core/DataDirLock.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace qv::core;
using Mode = DataDirLock::Mode;

class tst_DataDirLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conflicts_data()
    {
        // The modes travel as int, which QTest can store without registering the enum; conflicts()
        // casts them back.
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("secondGets");
        QTest::newRow("exclusive, exclusive") << int(Mode::Exclusive) << int(Mode::Exclusive) << false;
        QTest::newRow("exclusive, shared") << int(Mode::Exclusive) << int(Mode::Shared) << false;
        QTest::newRow("shared, exclusive") << int(Mode::Shared) << int(Mode::Exclusive) << false;
        QTest::newRow("shared, shared") << int(Mode::Shared) << int(Mode::Shared) << true;
    }
    void conflicts()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, secondGets);
        qv::test::TempDataDir dir;
        DataDirLock a;
        // Both objects live in one process, so the lock must belong to the object; a POSIX fcntl
        // record lock, owned by the process, would let b through.
        DataDirLock b;
        QVERIFY(a.tryLock(Mode(first)));
        QVERIFY(a.isLocked());
        QCOMPARE(b.tryLock(Mode(second)), secondGets);
        QCOMPARE(b.isLocked(), secondGets);
        a.unlock();
        QVERIFY(!a.isLocked());
        // In three of the four rows b holds nothing here, so unlock() must also be harmless on an
        // object without the lock.
        b.unlock();
        QVERIFY(b.tryLock(Mode(second)));
    }

    void releasedWithTheObject()
    {
        qv::test::TempDataDir dir;
        {
            DataDirLock desktop;
            QVERIFY(desktop.tryLock(Mode::Exclusive));
            DataDirLock cli;
            QVERIFY(!cli.tryLock(Mode::Shared));
        }
        DataDirLock cli;
        QVERIFY(cli.tryLock(Mode::Shared));
        QVERIFY(QFileInfo::exists(DataDirLock::lockFilePath()));
    }

    void heldByAnotherProcess()
    {
        qv::test::TempDataDir dir;
        DataDirLock desktop;
        QVERIFY(desktop.tryLock(Mode::Exclusive));
        // flock(1) from util-linux, when present, sees the same lock.
        QProcess p;
        // With -n flock gives up at once instead of waiting, and its exit code is then 1; when it
        // gets the shared lock it runs true, which gives 0.
        p.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-s"), DataDirLock::lockFilePath(),
                                          QStringLiteral("true")});
        if (!p.waitForStarted())
            QSKIP("no flock tool");
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 1);
        desktop.unlock();
        p.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-s"), DataDirLock::lockFilePath(),
                                          QStringLiteral("true")});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
    }

    void missingDataDirectory()
    {
        qv::test::TempDataDir dir;
        // Without the folder there is no place for the lock file, and tryLock() must report that
        // as false.
        QVERIFY(QDir(dir.path() + QStringLiteral("/data")).removeRecursively());
        DataDirLock lock;
        QVERIFY(!lock.tryLock(Mode::Shared));
        QVERIFY(!lock.isLocked());
    }
};

QTEST_GUILESS_MAIN(tst_DataDirLock)
#include "tst_DataDirLock.moc"
