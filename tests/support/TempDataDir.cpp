#include "support/TempDataDir.h"

#include "core/DataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv::test {

TempDataDir::TempDataDir()
    : m_previousPath(core::DataDir::path())
    , m_previousConfigHome(qgetenv("XDG_CONFIG_HOME"))
{
    Q_ASSERT(m_dir.isValid());
    core::DataDir::setPath(m_dir.path() + QStringLiteral("/data"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/data"));
    QDir().mkpath(configHome());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
}

TempDataDir::~TempDataDir()
{
    core::DataDir::setPath(m_previousPath);
    if (m_previousConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_previousConfigHome);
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
