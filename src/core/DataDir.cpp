/*
 * Settles where the program keeps its data and builds the paths below that directory. resolve()
 * picks and prepares a directory but does not store it; the caller passes the result to setPath(),
 * and the path functions then derive from that one mutex-guarded string. setPath() must therefore
 * run before them, as the stored path starts empty.
 */
#include "core/DataDir.h"

#include "core/Cp1251.h"
#include "core/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>

#include <chrono>

namespace qv::core {
namespace {

QMutex g_pathMutex;
QString g_path;

bool isWritableDir(const QString &dir)
{
    const QFileInfo info(dir);
    return info.isDir() && info.isWritable();
}

// Steady time ignores changes to the system clock. The cast keeps the low 32 bits, so the value
// wraps after about 49.7 days and fits eight hex digits.
quint32 tickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

QString DataDir::resolve(const QString &commandLineOverride)
{
    // Qt needs an application object to know the program's directory; without one, that candidate
    // is skipped.
    const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    QString dir = commandLineOverride;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("QUORVEX_DATA_DIR");
    if (dir.isEmpty() && !exeDir.isEmpty() && isWritableDir(exeDir))
        dir = exeDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
              + QStringLiteral("/quorvex");
    dir = QDir(dir).absolutePath();
    // Creation precedes the comparison below because canonicalFilePath() is empty for a path that
    // does not exist. Canonical paths also match when one side goes through a symbolic link.
    QDir().mkpath(dir);
    // The program's own directory is shared with its executables, which
    // other users may be meant to run: only its data files become private.
    const bool programDir = !exeDir.isEmpty() && QFileInfo(dir).canonicalFilePath() == QFileInfo(exeDir).canonicalFilePath();
    makeDataFolderPrivate(dir, !programDir);
    return dir;
}

void DataDir::setPath(const QString &absolutePath)
{
    QMutexLocker lock(&g_pathMutex);
    // cleanPath drops a trailing slash, so file() can add its own separator.
    g_path = QDir::cleanPath(absolutePath);
}

QString DataDir::path()
{
    QMutexLocker lock(&g_pathMutex);
    return g_path;
}

QString DataDir::file(const QString &relative)
{
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path() + QLatin1Char('/') + rel;
}

QString DataDir::fileForKey(QByteArrayView key1251)
{
    return file(fromCp1251(key1251));
}

QString DataDir::analyzerDir()
{
    return file(QStringLiteral("db"));
}

QString DataDir::pictureDir()
{
    return file(QStringLiteral("img"));
}

QString DataDir::skinDir()
{
    return file(QStringLiteral("skins"));
}

QString DataDir::tempDir()
{
    const QString dir = file(QStringLiteral("temp"));
    QDir().mkpath(dir);
    return dir;
}

QString DataDir::newTempFileName(const QString &prefix, const QString &extension)
{
    const QString dir = tempDir();
    // A tick of 0x1A2B gives "00001A2B". As nothing is reserved, the caller must create the file
    // before asking again, or the same millisecond can return the same name.
    while (true) {
        const QString name = dir + QLatin1Char('/') + prefix
                             + QStringLiteral("%1").arg(tickCount(), 8, 16, QLatin1Char('0')).toUpper()
                             + extension;
        if (!QFileInfo::exists(name))
            return name;
        // Lets the tick advance, so the next round tries a different name.
        QThread::msleep(1);
    }
}

void DataDir::clearTempDir()
{
    // Built with file() because tempDir() would create the folder just to delete it.
    QDir dir(file(QStringLiteral("temp")));
    if (!dir.exists())
        return;
    const auto files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : files)
        dir.remove(name);
    // rmdir removes only an empty folder, so temp stays if it holds a sub-folder or an undeletable
    // file.
    QDir().rmdir(dir.absolutePath());
}

} // namespace qv::core
