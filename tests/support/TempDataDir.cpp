/*
 * Redirects the process-wide data path and XDG_CONFIG_HOME into a temporary folder while a fixture
 * lives. The constructor and destructor share a list of live fixtures and one saved state, and
 * makeCurrent() applies a fixture's folders. The file helpers work on paths that DataDir resolves.
 */
#include "support/TempDataDir.h"

#include "core/DataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

namespace qv::test {

namespace {

struct StateBeforeFixtures
{
    QString dataPath;
    QByteArray configHome;
};

// Live fixtures, oldest first; the last one is in force.
QList<const TempDataDir *> &liveFixtures()
{
    static QList<const TempDataDir *> fixtures;
    return fixtures;
}

StateBeforeFixtures &stateBeforeFixtures()
{
    static StateBeforeFixtures state;
    return state;
}

} // namespace

TempDataDir::TempDataDir()
{
    Q_ASSERT(m_dir.isValid());
    // Only the first live fixture saves the state; a later one would record an earlier fixture's
    // folder as the original.
    if (liveFixtures().isEmpty())
        stateBeforeFixtures() = {core::DataDir::path(), qgetenv("XDG_CONFIG_HOME")};
    liveFixtures().append(this);
    QDir().mkpath(m_dir.path() + QStringLiteral("/data"));
    QDir().mkpath(configHome());
    makeCurrent();
}

TempDataDir::~TempDataDir()
{
    // Read before removeOne() changes the last entry. With A then B alive, destroying A leaves B
    // in force, while destroying B makes A current again.
    const bool wasCurrent = liveFixtures().last() == this;
    liveFixtures().removeOne(this);
    if (!liveFixtures().isEmpty()) {
        if (wasCurrent)
            liveFixtures().last()->makeCurrent();
        return;
    }
    const StateBeforeFixtures &before = stateBeforeFixtures();
    core::DataDir::setPath(before.dataPath);
    // qgetenv() gives an empty value for an unset variable too, so an empty saved value is
    // restored by unsetting.
    if (before.configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before.configHome);
}

void TempDataDir::makeCurrent() const
{
    core::DataDir::setPath(m_dir.path() + QStringLiteral("/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
}

QString TempDataDir::file(const QString &relative) const
{
    return core::DataDir::file(relative);
}

QString TempDataDir::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}

void TempDataDir::write(const QString &relative, const QByteArray &content) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

// A missing file and an empty one both give an empty result; exists() tells them apart.
QByteArray TempDataDir::read(const QString &relative) const
{
    QFile f(file(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TempDataDir::exists(const QString &relative) const
{
    return QFileInfo::exists(file(relative));
}

} // namespace qv::test
