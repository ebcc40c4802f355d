#pragma once

// Permission bits as the system keeps them, for tests of files made private.

#include <QFile>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace qv::test {

// The permission bits of `path` itself (a link is not followed); -1 when it
// cannot be looked at.
inline int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

inline void setMode(const QString &path, int mode)
{
    QVERIFY2(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0, qPrintable(path));
}

} // namespace qv::test
