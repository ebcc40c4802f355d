#pragma once

#include <QByteArray>
#include <QString>

namespace qv::core {

// The data directory and the program-wide paths below it. One directory is in
// force per process; it is settled once at start (resolve + setPath) and only
// tests change it afterwards.
class DataDir
{
public:
    // Order of precedence: `commandLineOverride` (--data-dir), the environment
    // variable QUORVEX_DATA_DIR, the executable's directory when writable,
    // otherwise $XDG_DATA_HOME/quorvex. The result is absolute and created,
    // and made private to the user with the data in it
    // (makeDataFolderPrivate; the changes go to the session log).
    static QString resolve(const QString &commandLineOverride = {});

    static void setPath(const QString &absolutePath);
    static QString path();

    // A file inside the data directory. `relative` may use "\" as the stored
    // files do (journal keys such as "db\name.sdb"); it maps to "/".
    static QString file(const QString &relative);
    // The same for a key held as Windows-1251 bytes (names made of mailbox
    // names); on disk the name is its UTF-8 form.
    static QString fileForKey(QByteArrayView key1251);

    static QString analyzerDir(); // db
    static QString pictureDir();  // img
    static QString skinDir();     // skins

    // The folder temp, created (with parents) when missing.
    static QString tempDir();
    // temp + prefix + 8 upper-case hex digits of a monotonic millisecond tick
    // + extension, repeated until no such file exists. The file is not created.
    static QString newTempFileName(const QString &prefix, const QString &extension);
    // Deletes every plain file in temp and then the folder; failures ignored.
    static void clearTempDir();
};

} // namespace qv::core
