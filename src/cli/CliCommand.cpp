/*
 * Holds what the command groups share: taking options out of the arguments, reporting errors,
 * printing JSON, locking the data directory and collecting the groups themselves. Options are
 * removed as they are read, so a command can treat whatever remains as positional or unknown.
 */
#include "cli/CliCommand.h"

#include "core/DataDirLock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv::cli {
namespace {

// A static inside a function is built on first use, so registrations in other files can append to
// it during static initialization, in whatever order those files come.
QList<CommandGroup> &registry()
{
    static QList<CommandGroup> groups;
    return groups;
}

// Lives until the process ends, so a lock once taken is not released between calls.
core::DataDirLock &processDataLock()
{
    static core::DataDirLock lock;
    return lock;
}

} // namespace

int Context::usage(const QString &text)
{
    m_err << "usage: " << text << Qt::endl;
    return kUsage;
}

int Context::fail(const QString &reason)
{
    m_err << reason << Qt::endl;
    return kFailed;
}

void Context::printJson(const QJsonValue &value)
{
    // A value that is neither array nor object comes out as `{}`.
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray())
                                              : QJsonDocument(value.toObject());
    m_out << QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) << Qt::endl;
}

bool Context::lockDataForChange()
{
    core::DataDirLock &lock = processDataLock();
    QString error;
    // A repeated call returns true at once when this process already holds the lock.
    if (lock.isLocked() || lock.tryLock(core::DataDirLock::Mode::Shared, &error))
        return true;
    fail(lock.busy() ? QStringLiteral("the desktop program is running on this data directory; close it first")
                     : error);
    return false;
}

QString Context::takeOption(const QString &name, bool *present)
{
    const QString flag = QStringLiteral("--") + name;
    const qsizetype i = m_args.indexOf(flag);
    if (present)
        *present = i >= 0 && i + 1 < m_args.size();
    // A name in last place has no value: it counts as absent and stays in the arguments, where the
    // caller's check for leftovers can find it.
    if (i < 0 || i + 1 >= m_args.size())
        return {};
    const QString value = m_args.at(i + 1);
    m_args.remove(i, 2);
    return value;
}

QStringList Context::takeOptionAll(const QString &name)
{
    QStringList values;
    bool present = false;
    // Each round removes two arguments, so the loop ends, and the values keep their command-line
    // order.
    while (true) {
        const QString value = takeOption(name, &present);
        if (!present)
            return values;
        values.append(value);
    }
}

bool Context::takeFlag(const QString &name)
{
    // Removes one occurrence only; a flag given twice leaves the second behind.
    return m_args.removeOne(QStringLiteral("--") + name);
}

CommandRegistration::CommandRegistration(CommandGroup group)
{
    registry().append(std::move(group));
}

const QList<CommandGroup> &CommandRegistration::all()
{
    return registry();
}

} // namespace qv::cli
