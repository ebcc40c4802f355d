#include "archive/ArchiveStore.h"
#include "backup/BackupFile.h"
#include "classify/RuleEvaluation.h"
#include "core/DataDir.h"
#include "core/PrivateFiles.h"
#include "stats/StatFile.h"
#include "support/FileModes.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace qv;
using test::modeOf;
using test::setMode;
using namespace Qt::StringLiterals;

namespace {

// Every entry below `folder` whose mode is not 0700 (folders) or 0600
// (files), with its mode.
QStringList entriesOpenToOthers(const QString &folder)
{
    QStringList open;
    if (modeOf(folder) != 0700)
        open << u"%1 %2"_s.arg(folder).arg(modeOf(folder), 0, 8);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        const int wanted = entry.isDir() ? 0700 : 0600;
        if (modeOf(entry.filePath()) != wanted)
            open << u"%1 %2"_s.arg(entry.filePath()).arg(modeOf(entry.filePath()), 0, 8);
    }
    return open;
}

QString writeOutside(const test::TempDataDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.path() + u'/' + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

// What the programs keep (passwords, mail, learnt words, backups) is readable
// by the user alone, whatever the umask they were started with.
class tst_cli_privacy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The test process keeps an open umask; the CLI sets its own.
    void initTestCase() { ::umask(022); }

    void filesTheCliMakesArePrivate()
    {
        test::TempDataDir dir;
        const QString data = QDir::cleanPath(dir.file(QString()));
        QVERIFY(QDir(data).removeRecursively()); // the CLI makes the folder
        const QString password = writeOutside(dir, u"pw"_s, "secret\n");
        const QString spam = writeOutside(dir, u"spam.eml"_s, "From: a@spam.example\r\nSubject: pills\r\n\r\ncheap pills\r\n");
        const QString backups = dir.path() + u"/backups"_s;
        QVERIFY(QDir().mkpath(backups));
        // A backup written before over the same name, readable by everyone.
        const QString backup = writeOutside(dir, u"backups/all.bak"_s, "older backup");
        setMode(backup, 0644);

        const QList<QStringList> runs{
            {u"accounts"_s, u"add"_s, u"--name"_s, u"box"_s, u"--server"_s, u"127.0.0.1"_s, u"--user"_s, u"u"_s,
             u"--password-file"_s, password},
            {u"learn"_s, u"--mailbox"_s, u"box"_s, u"--spam"_s, spam},
            {u"backup"_s, u"--out"_s, backup},
        };
        for (const QStringList &args : runs) {
            const test::CliRun run = test::runCli(dir, args);
            QVERIFY2(run.exitCode == 0, qPrintable(args.join(u' ') + u": "_s + QString::fromUtf8(run.err)));
        }
        QVERIFY(QFileInfo::exists(data + u"/accounts.dat"_s));
        QVERIFY(QFileInfo::exists(data + u"/db/box.swc"_s));
        QCOMPARE(entriesOpenToOthers(data), QStringList());
        QCOMPARE(modeOf(backup), 0600);
    }

    // An older version left everything open: the next start closes it.
    void startTightensWhatWasLeftOpen()
    {
        test::TempDataDir dir;
        const QString data = QDir::cleanPath(dir.file(QString()));
        dir.write(u"accounts.dat"_s, QByteArray());
        dir.write(u"archive.spd"_s, "archived mail");
        dir.write(u"db/box.sdb"_s, "learnt words");
        for (const QString &entry : {data, data + u"/db"_s})
            setMode(entry, 0755);
        for (const QString &entry : {u"accounts.dat"_s, u"archive.spd"_s, u"db/box.sdb"_s})
            setMode(dir.file(entry), 0644);

        const test::CliRun run = test::runCli(dir, {u"accounts"_s, u"list"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(entriesOpenToOthers(data), QStringList());
    }

    // The mail archive is appended to and the statistics are rewritten by
    // paths of their own; under the programs' umask both are private.
    void archiveAndStatisticsArePrivate()
    {
        test::TempDataDir dir;
        const mode_t before = ::umask(022);
        core::restrictNewFilesToOwner();
        QList<QByteArray> entry(classify::kEntryFieldCount);
        entry[classify::kSubject] = "archived";
        const bool archived = archive::AppendToArchive(
            archive::liveArchiveBase(), {archive::BuildArchiveEntry(entry, "Subject: archived\r\n\r\nmail\r\n")});
        const bool counted = stats::SaveDayStat(dir.file(u"db/box.sta"_s), stats::TStatDay{}, QDate(2026, 12, 1));
        backup::WriteOptions options;
        options.kinds = backup::BackupKinds::all();
        const backup::WriteResult written = backup::WriteBackup(dir.path() + u"/new.bak"_s, options);
        ::umask(before);

        QVERIFY(archived && counted);
        QVERIFY2(written.ok, qPrintable(written.error));
        QVERIFY(dir.exists(u"archive.spd"_s));
        setMode(dir.file(QString()), 0700); // the fixture made it with the test's umask
        QCOMPARE(entriesOpenToOthers(QDir::cleanPath(dir.file(QString()))), QStringList());
        QCOMPARE(modeOf(dir.path() + u"/new.bak"_s), 0600);
    }
};

QTEST_GUILESS_MAIN(tst_cli_privacy)
#include "tst_cli_privacy.moc"
