#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace qv::cli {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// What a command group gets: its arguments (after the group name), the global
// options, and the two output streams (UTF-8).
class Context
{
public:
    Context(QStringList args, bool json, QTextStream &out, QTextStream &err)
        : m_args(std::move(args)), m_json(json), m_out(out), m_err(err) {}

    QStringList &args() { return m_args; }
    bool json() const { return m_json; }
    QTextStream &out() { return m_out; }
    QTextStream &err() { return m_err; }

    // Returns kUsage after printing "usage: " + text on stderr.
    int usage(const QString &text);
    // Returns kFailed after printing the one-line reason on stderr.
    int fail(const QString &reason);
    // Prints a JSON value (object or array) on one line.
    void printJson(const QJsonValue &value);

    // Data-changing commands call this first: it takes the data directory
    // lock in shared mode, so the desktop program cannot run meanwhile, and
    // fails when the desktop program is running.
    bool lockDataForChange();

    // Takes and removes the value of `--name VALUE`; empty when absent.
    // `present` tells a missing option from an empty value.
    QString takeOption(const QString &name, bool *present = nullptr);
    // Takes and removes every value of a repeatable option.
    QStringList takeOptionAll(const QString &name);
    // Takes and removes a flag `--name`.
    bool takeFlag(const QString &name);

private:
    QStringList m_args;
    bool m_json;
    QTextStream &m_out;
    QTextStream &m_err;
};

// A command group ("settings", "accounts", ...). Each cli/*.cpp defines one
// and registers it with a static CommandRegistration.
struct CommandGroup {
    QString name;
    QString synopsis; // one or more lines for the help text
    std::function<int(Context &)> run;
};

class CommandRegistration
{
public:
    explicit CommandRegistration(CommandGroup group);
    static const QList<CommandGroup> &all();
};

} // namespace qv::cli
