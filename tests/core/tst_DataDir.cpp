/*
 * Checks how paths in the data folder are built, how that folder is chosen, and how files in its
 * temp sub-folder are named and removed. Each test first makes a TempDataDir, whose data
 * sub-folder is what DataDir::path() then returns. The DataDir functions and the fixture's own
 * write, read and exists helpers therefore look at the same place, and the fixture has to be built
 * before DataDir is used.
 */
#include "core/DataDir.h"
#include "core/TTempFilesStack.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace qv::core;

class tst_DataDir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesAndKeys()
    {
        qv::test::TempDataDir dir;
        const QString base = dir.path() + QStringLiteral("/data");
        QCOMPARE(DataDir::path(), base);
        QCOMPARE(DataDir::file(QStringLiteral("db\\box.sdb")), base + QStringLiteral("/db/box.sdb"));
        // The key is raw Windows-1251, one byte per letter: CF EE F7 F2 E0 becomes the five
        // letters of Почта, and the backslash turns into a slash as it does in file().
        QCOMPARE(DataDir::fileForKey("db\\\xCF\xEE\xF7\xF2\xE0.sdb"), base + QStringLiteral("/db/Почта.sdb"));
        QCOMPARE(DataDir::analyzerDir(), base + QStringLiteral("/db"));
        QCOMPARE(DataDir::pictureDir(), base + QStringLiteral("/img"));
        QCOMPARE(DataDir::skinDir(), base + QStringLiteral("/skins"));
    }

    void resolveOrder()
    {
        qv::test::TempDataDir dir;
        const QString fromOption = dir.path() + QStringLiteral("/option");
        const QString fromEnv = dir.path() + QStringLiteral("/env");
        // The variable is set before both calls, so the first comparison shows that an explicit
        // argument wins over it and the second that it counts when no argument is given.
        qputenv("QUORVEX_DATA_DIR", QFile::encodeName(fromEnv));
        QCOMPARE(DataDir::resolve(fromOption), fromOption);
        // The test creates neither folder itself, so resolve() has to make the one it chooses.
        QVERIFY(QFileInfo(fromOption).isDir());
        QCOMPARE(DataDir::resolve(), fromEnv);
        QVERIFY(QFileInfo(fromEnv).isDir());
        // The environment belongs to the whole process; a variable left set would steer later
        // resolve() calls to this test's folder.
        qunsetenv("QUORVEX_DATA_DIR");
    }

    void tempNames()
    {
        qv::test::TempDataDir dir;
        QVERIFY(!dir.exists(QStringLiteral("temp")));
        const QString name = DataDir::newTempFileName(QStringLiteral("vud"), QStringLiteral(".MSG"));
        QVERIFY(QFileInfo(dir.file(QStringLiteral("temp"))).isDir());
        // The path is escaped because it may hold characters special to a pattern; a name such as
        // vud0012AB9F.MSG matches.
        const QRegularExpression form(QRegularExpression::escape(dir.file(QStringLiteral("temp/vud")))
                                      + QStringLiteral("[0-9A-F]{8}\\.MSG$"));
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        QVERIFY(!QFileInfo::exists(name)); // the name only; the file is the caller's

        // A name in use is never handed out again.
        dir.write(QStringLiteral("temp/") + QFileInfo(name).fileName(), "taken");
        // Each name is occupied before the next is asked for, so the last round starts with five
        // taken.
        for (int i = 0; i < 5; ++i) {
            const QString next = DataDir::newTempFileName(QStringLiteral("vud"), QStringLiteral(".MSG"));
            QVERIFY(!QFileInfo::exists(next));
            QVERIFY(next != name);
            dir.write(QStringLiteral("temp/") + QFileInfo(next).fileName(), "taken");
        }
        const QString arc = DataDir::newTempFileName(QStringLiteral("$arci"), QString());
        QVERIFY2(QRegularExpression(QStringLiteral("/temp/\\$arci[0-9A-F]{8}$")).match(arc).hasMatch(), qPrintable(arc));
    }

    void clearTempDir()
    {
        qv::test::TempDataDir dir;
        DataDir::clearTempDir(); // no folder: nothing to do
        dir.write(QStringLiteral("temp/a.tmp"), "a");
        // A default QDir listing leaves out dot files, and one left behind would keep the folder
        // from being removed.
        dir.write(QStringLiteral("temp/.hidden"), "h");
        DataDir::clearTempDir();
        QVERIFY(!dir.exists(QStringLiteral("temp")));

        // A sub-folder is not deleted, so the folder stays (the failure is
        // ignored); the plain files go.
        dir.write(QStringLiteral("temp/b.tmp"), "b");
        dir.write(QStringLiteral("temp/sub/c.tmp"), "c");
        DataDir::clearTempDir();
        QVERIFY(!dir.exists(QStringLiteral("temp/b.tmp")));
        QVERIFY(dir.exists(QStringLiteral("temp/sub/c.tmp")));
    }

    void tempFilesStack()
    {
        qv::test::TempDataDir dir;
        const QString a = dir.file(QStringLiteral("temp/a.msg"));
        const QString b = dir.file(QStringLiteral("temp/b.msg"));
        const QString missing = dir.file(QStringLiteral("temp/never.msg"));
        const QString c = dir.file(QStringLiteral("temp/c.msg"));
        {
            TTempFilesStack stack;
            dir.write(QStringLiteral("temp/a.msg"), "a");
            dir.write(QStringLiteral("temp/b.msg"), "b");
            stack.add(a);
            // The path with no file sits between two real ones, so deleteAll() must get past it to
            // reach b.
            stack.add(missing);
            stack.add(b);
            stack.deleteAll();
            QVERIFY(!QFileInfo::exists(a));
            QVERIFY(!QFileInfo::exists(b));
            QCOMPARE(stack.paths(), (QStringList{a, missing, b})); // the list stays

            // The same path registered again, and a file that came back.
            dir.write(QStringLiteral("temp/a.msg"), "again");
            dir.write(QStringLiteral("temp/c.msg"), "c");
            // Only c is added here; a goes a second time because its path stayed in the list.
            stack.add(c);
            stack.deleteAll();
            QVERIFY(!QFileInfo::exists(a));
            QVERIFY(!QFileInfo::exists(c));
            dir.write(QStringLiteral("temp/c.msg"), "c");
        }
        QVERIFY(!QFileInfo::exists(c)); // destroying the stack deletes too
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included after it, at the
// end.
QTEST_GUILESS_MAIN(tst_DataDir)
#include "tst_DataDir.moc"
