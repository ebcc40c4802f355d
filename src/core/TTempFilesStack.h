#pragma once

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
    // Deletes every listed file that exists; the list itself stays.
    void deleteAll() const;
    const QStringList &paths() const { return m_paths; }

private:
    QStringList m_paths;
};

} // namespace qv::core
