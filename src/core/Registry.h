#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace qv::core {

// The program's per-user key. A per-user INI file,
// $XDG_CONFIG_HOME/quorvex/registry.ini ($HOME/.config when the variable is
// unset; read at every call), holds the key path
// "Software\Brondimu\Quorvex\demo\<version>" as nested groups: the key of this
// version, 4.7, and those of earlier versions (4.6, 4.62, 4.68) that a
// migration may take over.
//
// A Registry object addresses one version's key; values are read and written
// through to the file at once. Safe from any thread; concurrent processes are
// serialised by QSettings' own file lock.
class Registry
{
public:
    static constexpr QLatin1StringView kCurrentVersion{"4.7"};

    // The key in use: this version's key unless settleKeyInUse() found an
    // earlier version's key to go on with.
    Registry();
    explicit Registry(const QString &version);

    const QString &version() const { return m_version; }
    // "Software\Brondimu\Quorvex\demo\" + version.
    QString keyPath() const;

    bool contains(const QString &name) const;
    QVariant value(const QString &name, const QVariant &defaultValue = {}) const;
    void setValue(const QString &name, const QVariant &value) const;
    void remove(const QString &name) const;

    // Decides which key is in use for this run. When this version's key has
    // no value lang, each earlier key (4.6, then 4.62, then 4.68) that has one
    // becomes the key in use, so the last one found wins; the next run finds
    // the same. Returns the non-empty curent_path of each such key, in that
    // order: the old program directories whose data is to be copied over.
    static QStringList settleKeyInUse();
    // The version whose key is in use ("4.7" until settled otherwise).
    static QString keyInUse();
    // For tests: forget the settlement.
    static void resetKeyInUse();

    static QStringList olderVersions();
    // $XDG_CONFIG_HOME, or $HOME/.config.
    static QString configHome();
    static QString iniPath();

private:
    QString group() const;
    QString m_version;
};

} // namespace qv::core
