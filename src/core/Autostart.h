#pragma once

#include <QByteArray>
#include <QString>

namespace qv::core {

// Starting with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/quorvex.desktop, whose Exec is the quoted
// executable path followed by " /background".
class Autostart
{
public:
    enum class Change { None, Written, Removed, Failed };

    static QString entryPath();
    static bool exists();

    // Makes the entry follow `enabled`: written when enabled and missing,
    // removed when disabled and present. An existing entry is never rewritten,
    // whatever it points at. Failed when the file could not be written or
    // removed (logged, and `error` filled).
    static Change sync(bool enabled, const QString &executablePath, QString *error = nullptr);

    // The Exec value: the path in double quotes with the characters that the
    // desktop entry format reserves escaped, then " /background".
    static QString execLine(const QString &executablePath);
    // The whole entry (UTF-8).
    static QByteArray entryContent(const QString &executablePath);
};

} // namespace qv::core
