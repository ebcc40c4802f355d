#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace qv::test {

// A fresh data directory for one test: DataDir points at it and the per-user
// configuration (registry stand-in, autostart entries) lives under it too, so
// nothing outside the folder is touched. Fixtures may overlap (a member
// replaced by `m_dir = std::make_unique<TempDataDir>()` is built before the
// old one dies): the newest live folder stays in force, and only when the
// last one dies does the state from before the first come back.
class TempDataDir
{
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir &) = delete;
    TempDataDir &operator=(const TempDataDir &) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const;
    QString configHome() const;

    // Helpers for fixtures.
    void write(const QString &relative, const QByteArray &content) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;

private:
    void makeCurrent() const;

    QTemporaryDir m_dir;
};

} // namespace qv::test
