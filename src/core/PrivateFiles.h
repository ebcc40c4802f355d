#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// The data folder holds the user's mail, mailbox passwords and learnt words:
// what the program keeps is readable and writable by its user only.
namespace qv::core {

// The mode of a file the program writes: 0600.
inline constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Every file and folder this process creates from now on is its user's
// alone (umask 077), whichever code creates it. Called first thing in main()
// of both executables, so the setting stays inside the programs. Also takes
// group and other access away from the per-user configuration folder.
// Returns what was changed, as privateFolderChanges does.
QStringList restrictNewFilesToOwner();

// Takes group and other access away from the data folder `folder` itself
// (unless `folderItself` is false: the program's own directory, shared with
// its executables, keeps its mode), from the files directly in it other than
// programs (files with an execute bit), and from everything in its
// sub-folders db and temp, which only the program writes. Symbolic links are
// neither changed nor followed, other kinds of entries are left alone, and
// the owner's own access never changes. Returns one line per changed entry,
// "made private: PATH (0644 -> 0600)", and per entry that could not be
// changed.
QStringList makeDataFolderPrivate(const QString &folder, bool folderItself = true);

} // namespace qv::core
