#include "core/PrivateFiles.h"

#include "core/Registry.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::core {
namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;
constexpr mode_t kAnyExecute = S_IXUSR | S_IXGRP | S_IXOTH;
// The program makes no folders inside db and temp; a deeper tree found there
// is not its own and is not walked further.
constexpr int kMaxDepth = 8;
constexpr const char *kPrivateSubFolders[] = {"db", "temp"};

bool isPrivateSubFolder(const QByteArray &name)
{
    for (const char *folder : kPrivateSubFolders) {
        if (name == folder)
            return true;
    }
    return false;
}

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Walks a folder through open descriptors: every entry is looked at without
// following links and opened with O_NOFOLLOW, so a link put in an entry's
// place meanwhile is not followed either.
class Tightener
{
public:
    QStringList changes;

    // Takes group and other access away from what `fd` is open on.
    void tighten(int fd, const QString &path)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0 || (st.st_mode & kOthersAccess) == 0)
            return;
        const mode_t tightened = st.st_mode & 07777 & ~kOthersAccess;
        if (::fchmod(fd, tightened) != 0) {
            failed(path);
            return;
        }
        changes.append(QStringLiteral("made private: %1 (%2 -> %3)").arg(path, octal(st.st_mode), octal(tightened)));
    }

    // The entries of the folder open as `folderFd`; at the top level only the
    // private sub-folders are entered and programs are left as they are.
    void walk(int folderFd, const QString &path, int depth)
    {
        const int listFd = ::dup(folderFd);
        DIR *folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!folder) {
            failed(path);
            if (listFd >= 0)
                ::close(listFd);
            return;
        }
        while (const dirent *entry = ::readdir(folder)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                visit(folderFd, name, path + QLatin1Char('/') + QFile::decodeName(name), depth);
        }
        ::closedir(folder);
    }

private:
    void visit(int folderFd, const QByteArray &name, const QString &path, int depth)
    {
        struct stat st;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        const bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode))
            return; // links, sockets, pipes, devices
        const bool topLevel = depth == 0;
        if (topLevel && (isFolder ? !isPrivateSubFolder(name) : (st.st_mode & kAnyExecute) != 0))
            return;
        if (isFolder && depth >= kMaxDepth)
            return;
        const int fd = ::openat(folderFd, name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
        if (fd < 0) {
            if ((st.st_mode & kOthersAccess) != 0)
                failed(path);
            return;
        }
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            tighten(fd, path);
            if (isFolder)
                walk(fd, path, depth + 1);
        }
        ::close(fd);
    }

    void failed(const QString &path)
    {
        changes.append(QStringLiteral("could not make private: %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
};

// `walk`: also the entries inside, as makeDataFolderPrivate describes.
QStringList makePrivate(const QString &folder, bool folderItself, bool walk)
{
    Tightener tightener;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    if (folderItself)
        tightener.tighten(fd, folder);
    if (walk)
        tightener.walk(fd, folder, 0);
    ::close(fd);
    for (const QString &line : std::as_const(tightener.changes))
        logAtSessionStart(line);
    return tightener.changes;
}

} // namespace

QStringList restrictNewFilesToOwner()
{
    ::umask(kOthersAccess);
    return makePrivate(QFileInfo(Registry::iniPath()).absolutePath(), true, false);
}

QStringList makeDataFolderPrivate(const QString &folder, bool folderItself)
{
    return makePrivate(folder, folderItself, true);
}

} // namespace qv::core
