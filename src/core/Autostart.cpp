/*
 * Creates or removes the desktop entry that starts the program with the session. sync() compares
 * the wanted state with what is on disk and acts only on a difference; the content it writes comes
 * from entryContent(), which puts the escaped command from execLine() into a fixed frame.
 */
#include "core/Autostart.h"

#include "core/AtomicFile.h"
#include "core/Registry.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QFileInfo>

namespace qv::core {

QString Autostart::entryPath()
{
    return Registry::configHome() + QStringLiteral("/autostart/quorvex.desktop");
}

// QFileInfo::exists follows symbolic links, so a link whose target is gone counts as absent here,
// though sync() counts it as present.
bool Autostart::exists()
{
    return QFileInfo::exists(entryPath());
}

QString Autostart::execLine(const QString &executablePath)
{
    // Inside a quoted argument `"`, `` ` ``, `$` and `\` are escaped with a
    // backslash; "%" starts a field code and is doubled. The value is then a
    // string of the key file, where a backslash is written twice, and control
    // characters cannot appear on the line at all.
    QString quoted;
    // Two passes, in this order: the path /opt/a$b becomes /opt/a\$b here, and the second loop
    // doubles that backslash, giving "/opt/a\\$b" /background. Doing both in one pass would mix
    // the two levels.
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    // The switch stands outside the quotes, so it is a separate argument and not part of the path.
    QString line = u'"' + quoted + QStringLiteral("\" /background");
    QString escaped;
    for (const QChar c : line) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else
            escaped += c;
    }
    return escaped;
}

QByteArray Autostart::entryContent(const QString &executablePath)
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Quorvex\n"
                                  "Exec=");
    text += execLine(executablePath);
    text += QStringLiteral("\nTerminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

Autostart::Change Autostart::sync(bool enabled, const QString &executablePath, QString *error)
{
    const QString path = entryPath();
    // The extra link test finds a dangling link. Without it an enabled entry would be written over
    // the link, and a disabled one would leave it behind.
    const bool present = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    QString why;
    if (enabled && !present) {
        if (writeFileAtomically(path, entryContent(executablePath), &why))
            return Change::Written;
    } else if (!enabled && present) {
        QFile file(path);
        if (file.remove())
            return Change::Removed;
        // A failed write has already filled `why`, so both failures share the logging and return
        // below.
        why = file.errorString();
    } else {
        return Change::None;
    }
    logText(QStringLiteral("error: autostart entry %1: %2").arg(path, why));
    if (error)
        *error = why;
    return Change::Failed;
}

} // namespace qv::core
