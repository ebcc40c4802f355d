/*
 * Reads and writes values in one version's group of a shared INI file, opening a new QSettings
 * under g_mutex for each access. settleKeyInUse() chooses the version that default-constructed
 * objects address. They copy it when constructed, so objects made earlier keep the version they
 * started with.
 */
#include "core/Registry.h"

#include <QDir>
#include <QMutex>
#include <QSettings>

namespace qv::core {
namespace {

QMutex g_mutex; // one QSettings user at a time within the process
QString g_keyInUse; // guarded by g_mutex; empty: this version

const QString kKeyBase = QStringLiteral("Software\\Brondimu\\Quorvex\\demo\\");

// The caller must hold g_mutex. The mutex is not recursive, so calling keyInUse() with it held
// would deadlock.
QString keyInUseLocked()
{
    return g_keyInUse.isEmpty() ? QString(Registry::kCurrentVersion) : g_keyInUse;
}

} // namespace

Registry::Registry()
    : m_version(keyInUse())
{
}

Registry::Registry(const QString &version)
    : m_version(version)
{
}

QString Registry::keyPath() const
{
    return kKeyBase + m_version;
}

QString Registry::group() const
{
    // QSettings nests groups with "/".
    return QStringLiteral("Software/Brondimu/Quorvex/demo/") + m_version;
}

bool Registry::contains(const QString &name) const
{
    QMutexLocker lock(&g_mutex);
    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.beginGroup(group());
    return ini.contains(name);
}

QVariant Registry::value(const QString &name, const QVariant &defaultValue) const
{
    QMutexLocker lock(&g_mutex);
    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.beginGroup(group());
    return ini.value(name, defaultValue);
}

void Registry::setValue(const QString &name, const QVariant &value) const
{
    QMutexLocker lock(&g_mutex);
    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.beginGroup(group());
    ini.setValue(name, value);
    ini.endGroup();
    // Writes the change out while g_mutex is still held, so the next access in this process finds
    // it in the file.
    ini.sync();
}

void Registry::remove(const QString &name) const
{
    QMutexLocker lock(&g_mutex);
    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.beginGroup(group());
    // QSettings takes an empty name to mean the whole current group, so that would remove every
    // value of this version.
    ini.remove(name);
    ini.endGroup();
    ini.sync();
}

QStringList Registry::settleKeyInUse()
{
    QString inUse = QString(kCurrentVersion);
    QStringList migrateFrom;
    // These lookups lock g_mutex themselves, so it is taken only after the loop. Naming the
    // version also keeps them independent of an earlier settlement.
    if (!Registry(inUse).contains(QStringLiteral("lang"))) {
        for (const QString &older : olderVersions()) {
            const Registry key(older);
            if (!key.contains(QStringLiteral("lang")))
                continue;
            // The loop goes on after a match: with lang under 4.6 and 4.68, the key in use is 4.68
            // and both paths are returned.
            inUse = older;
            const QString path = key.value(QStringLiteral("curent_path")).toString();
            if (!path.isEmpty())
                migrateFrom.append(path);
        }
    }
    QMutexLocker lock(&g_mutex);
    g_keyInUse = inUse;
    return migrateFrom;
}

QString Registry::keyInUse()
{
    QMutexLocker lock(&g_mutex);
    return keyInUseLocked();
}

void Registry::resetKeyInUse()
{
    QMutexLocker lock(&g_mutex);
    g_keyInUse.clear();
}

QStringList Registry::olderVersions()
{
    return {QStringLiteral("4.6"), QStringLiteral("4.62"), QStringLiteral("4.68")};
}

QString Registry::configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString Registry::iniPath()
{
    return configHome() + QStringLiteral("/quorvex/registry.ini");
}

} // namespace qv::core
