/*
 * Keeps the options as an immutable shared snapshot that setValues() replaces whole; load() and
 * edits go through it, and save() writes one snapshot. The port values remembered at load serve
 * only to detect later changes.
 */
#include "core/Settings.h"

namespace qv::core {

Settings::Settings(QObject *parent)
    : QObject(parent)
    , m_values(std::make_shared<const SettingsValues>())
    , m_pop3PortAtLoad(m_values->sePOP3port)
    , m_imapPortAtLoad(m_values->seIMAPport)
{
}

std::shared_ptr<const SettingsValues> Settings::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

void Settings::setValues(const SettingsValues &values)
{
    auto next = std::make_shared<const SettingsValues>(values);
    {
        // This block ends before changed() is emitted: a directly connected slot that calls
        // snapshot() would deadlock on the mutex if it were still held.
        QMutexLocker lock(&m_mutex);
        if (*m_values == values)
            return;
        m_values.swap(next);
    }
    // `next` now holds the old snapshot; readers that still use it keep it.
    Q_EMIT changed();
}

SettingsFile::ReadResult Settings::load(const KnownLanguages &languages)
{
    SettingsValues next = values();
    const SettingsFile::ReadResult result = SettingsFile::read(next, languages);
    setValues(next);
    // Must follow setValues(), since it takes the ports from the current snapshot.
    clearPortsModified();
    return result;
}

bool Settings::save(QString *error) const
{
    return SettingsFile::write(*snapshot(), error);
}

bool Settings::portsModified() const
{
    const auto current = snapshot();
    return current->sePOP3port != m_pop3PortAtLoad || current->seIMAPport != m_imapPortAtLoad;
}

void Settings::clearPortsModified()
{
    const auto current = snapshot();
    m_pop3PortAtLoad = current->sePOP3port;
    m_imapPortAtLoad = current->seIMAPport;
}

} // namespace qv::core
