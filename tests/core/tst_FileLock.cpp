/*
 * Checks a lock file that guards one data file, with shared and exclusive modes and a limit on the
 * wait. lock() has three outcomes to tell apart: the lock is obtained, someone else holds it
 * (busy() is true), or the lock file cannot be made (busy() is false). Both failures put the lock
 * file's path in the error text. Other holders are played by a second object in this process or by
 * the flock tool.
 */
#include "core/FileLock.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QThread>

using qv::core::FileLock;
using Mode = FileLock::Mode;

class tst_FileLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conflicts_data()
    {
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
        // The lock is taken on a neighbour of the data file, named by adding .lock, and not on the
        // data file itself.
        const QString file = FileLock::lockFileFor(dir.file(QStringLiteral("accounts.dat")));
        QCOMPARE(file, dir.file(QStringLiteral("accounts.dat.lock")));
        FileLock a(file);
        FileLock b(file);
        // A limit of 0 means one try without waiting, so a refused row ends at once.
        QVERIFY(a.lock(Mode(first), 0));
        QString error;
        QCOMPARE(b.lock(Mode(second), 0, &error), secondGets);
        QCOMPARE(b.busy(), !secondGets);
        QCOMPARE(error.contains(file), !secondGets);
        a.unlock();
        // In the shared, shared row b still holds the lock here, so locking again must succeed
        // too; in the other rows this shows that success clears busy().
        QVERIFY(b.lock(Mode(second), 0));
        QVERIFY(!b.busy());
    }

    // The bounded wait ends with the reason, naming the lock file.
    void heldTooLongFails()
    {
        qv::test::TempDataDir dir;
        const QString file = dir.file(QStringLiteral("friends.dat.lock"));
        FileLock holder(file);
        QVERIFY(holder.lock());
        FileLock waiter(file);
        QString error;
        // The holder lives in this same thread and cannot let go during the call, so only the
        // limit of 100 can end it.
        QVERIFY(!waiter.lock(Mode::Exclusive, 100, &error));
        QVERIFY(waiter.busy());
        QVERIFY(!waiter.isLocked());
        QVERIFY2(error.contains(file) && error.contains(QLatin1String("another program")), qPrintable(error));
    }

    // A holder in another process: the waiter gets the lock once it lets go.
    void waitsForAnotherProcess()
    {
        qv::test::TempDataDir dir;
        const QString file = dir.file(QStringLiteral("accounts.dat.lock"));
        // flock(1) from util-linux holds the lock while `read` waits for its
        // input, and says when it has it.
        QProcess holder;
        holder.start(QStringLiteral("flock"),
                     {file, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo held; read line")});
        if (!holder.waitForStarted())
            QSKIP("no flock tool");
        // flock starts the command only once it has the lock, so reading its output proves that
        // the lock is held; no sleep is needed.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("held\n"));
        FileLock mine(file);
        QVERIFY(!mine.lock(Mode::Shared, 0));
        QVERIFY(mine.busy());

        bool locked = false;
        // The wait runs in its own thread because this one has to feed the holder. The flag needs
        // no guard: it is read only after wait() has seen the thread end.
        QThread *waiter = QThread::create([&] { locked = mine.lock(Mode::Exclusive, 30000); });
        waiter->start();
        holder.write("go\n");
        // The line ends read, the shell exits, flock exits with it and the lock is released.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(waiter->wait(30000));
        delete waiter;
        QVERIFY(locked);
        QVERIFY(mine.isLocked());
    }

    void lockFileThatCannotBeMade()
    {
        qv::test::TempDataDir dir;
        // The parent folder does not exist, so the failure must not look like a lock held by
        // someone else.
        const QString file = dir.path() + QStringLiteral("/missing/accounts.dat.lock");
        FileLock lock(file);
        QString error;
        QVERIFY(!lock.lock(Mode::Exclusive, 0, &error));
        QVERIFY(!lock.busy());
        QVERIFY2(error.contains(file), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_FileLock)
#include "tst_FileLock.moc"
