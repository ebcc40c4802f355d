// Private temporary files: owner-only folder and files, names nobody can
// tell in advance, an existing name never taken over, and files let go of
// one group at a time.

#include "core/DataDir.h"
#include "core/TTempFilesStack.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

using namespace qv::core;

namespace {

// The permission bits without the file type, or -1 when stat fails, a value that no expected mode
// equals.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// A file that cannot be opened reads as empty, so a comparison proves something only when the
// expected content is not empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_TTempFilesStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void privateFiles()
    {
        qv::test::TempDataDir dir;
        // A folder left open to everyone by someone else is closed.
        QVERIFY(QDir().mkpath(DataDir::tempDir()));
        // Mode 0705: others may read and enter the folder. The 0700 checked at the end can thus
        // only come from the stack's own work.
        QVERIFY(QFile::setPermissions(DataDir::tempDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                              | QFileDevice::ExeOther));
        TTempFilesStack stack;
        QSet<QString> names;
        // Prefix and suffix are the same in each round, so only the part between them can keep the
        // twenty names apart; the size of the set shows that it does.
        for (int i = 0; i < 20; ++i) {
            QString error;
            const QString path = stack.writePrivateFile(QStringLiteral("vud"), QStringLiteral(".gif"),
                                                        "picture " + QByteArray::number(i), &error);
            QVERIFY2(!path.isEmpty(), qPrintable(error));
            // Both sides are made absolute, so that a relative spelling of the folder does not
            // count as a difference.
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(DataDir::tempDir()).absoluteFilePath());
            const QString name = QFileInfo(path).fileName();
            QVERIFY(name.startsWith(QStringLiteral("vud")) && name.endsWith(QStringLiteral(".gif")));
            // At least twelve random letters or digits between them.
            QVERIFY2(name.size() >= 3 + 12 + 4, qPrintable(name));
            QCOMPARE(modeOf(path), 0600);
            QCOMPARE(contentOf(path), "picture " + QByteArray::number(i));
            names.insert(name);
        }
        QCOMPARE(names.size(), 20);
        QCOMPARE(modeOf(DataDir::tempDir()), 0700);
        QCOMPARE(stack.paths().size(), 20);
    }

    void deletingAGroup()
    {
        qv::test::TempDataDir dir;
        TTempFilesStack stack;
        const QString a = stack.writePrivateFile(QStringLiteral("vud"), QString(), "a");
        const QString b = stack.writePrivateFile(QStringLiteral("vud"), QString(), "b");
        const QString c = stack.writePrivateFile(QStringLiteral("vud"), QString(), "c");
        // The group holds two written files and a path that was never created. The missing one
        // must not keep the others from being deleted.
        stack.deleteFiles({a, c, dir.file(QStringLiteral("temp/never"))});
        QVERIFY(!QFileInfo::exists(a));
        QVERIFY(!QFileInfo::exists(c));
        QVERIFY(QFileInfo::exists(b));
        // Deleted paths leave the list as well, so deleteAll has only b left to remove.
        QCOMPARE(stack.paths(), QStringList{b});
        stack.deleteAll();
        QVERIFY(!QFileInfo::exists(b));
    }
};

QTEST_GUILESS_MAIN(tst_TTempFilesStack)
#include "tst_TTempFilesStack.moc"
