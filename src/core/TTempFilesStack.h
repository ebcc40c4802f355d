#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace qv::core {

// Files to delete at exit, in the order they were registered. Owned by the
// user-interface thread.
class TTempFilesStack
{
public:
    TTempFilesStack() = default;
    TTempFilesStack(const TTempFilesStack &) = delete;
    TTempFilesStack &operator=(const TTempFilesStack &) = delete;
    ~TTempFilesStack();

    void add(const QString &path);
    // Writes `data` to a new file in the temporary folder and registers it.
    // What it holds came from a message, so the folder and the file are
    // the owner's only (0700, 0600) and the name is `prefix`, random
    // letters and digits, then `extension`: no other program can read the
    // file, tell its name in advance or have a file waiting under it.
    // Returns the path, or empty (with `error`) when it cannot be written.
    QString writePrivateFile(const QString &prefix, const QString &extension, QByteArrayView data,
                             QString *error = nullptr);
    // Deletes these files now and drops them from the list.
    void deleteFiles(const QStringList &paths);
    // Deletes every listed file that exists; the list itself stays.
    void deleteAll() const;
    const QStringList &paths() const { return m_paths; }

private:
    QStringList m_paths;
};

} // namespace qv::core
