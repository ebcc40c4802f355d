#pragma once

#include "core/SettingsFile.h"
#include "core/SettingsValues.h"

#include <QMutex>
#include <QObject>

#include <memory>

namespace qv::core {

// The options in force. Worker threads (check tasks, proxy sessions) take a
// snapshot and read it as long as they like; the user-interface thread edits
// by building a new value and swapping it in. The swap and the snapshot hold
// a mutex only for the copy of a shared pointer, so a reader never waits for
// an edit, a file read or a file write.
//
// Reading and writing settings.dat, the "modified" state of the two port
// fields and change notification run on the thread that owns the object.
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(QObject *parent = nullptr);

    // Safe from any thread. The snapshot never changes; a later edit makes a
    // new one.
    std::shared_ptr<const SettingsValues> snapshot() const;
    SettingsValues values() const { return *snapshot(); }

    // Replaces every option; emits changed() when anything differs.
    void setValues(const SettingsValues &values);
    // Edits a copy of the current options and swaps it in.
    template <typename Edit>
    void edit(Edit &&change)
    {
        SettingsValues next = values();
        change(next);
        setValues(next);
    }

    // Reads settings.dat over the current options (the window's creation and
    // Cancel) and clears the ports' modified state.
    SettingsFile::ReadResult load(const KnownLanguages &languages);
    // Writes settings.dat from the current options (trailer and journal copy).
    bool save(QString *error = nullptr) const;

    // True when either proxy port differs from its value at the last load or
    // clearPortsModified(); such a change takes effect at the next start only.
    bool portsModified() const;
    void clearPortsModified();

Q_SIGNALS:
    // Emitted on the owner's thread after the options changed.
    void changed();

private:
    mutable QMutex m_mutex;
    std::shared_ptr<const SettingsValues> m_values;
    qint32 m_pop3PortAtLoad;
    qint32 m_imapPortAtLoad;
};

} // namespace qv::core
