#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

namespace qv::core {

// The session log, log.txt: one open-append-close per line so that a line is
// on disk when AddLine returns. Lines are Windows-1251 bytes ended by CR LF.
// AddLine may be called from any thread.
class TLogSession
{
public:
    // Log sizes are counted in blocks of this many bytes.
    static constexpr qint64 kBlockSize = 128;
    // How long a writer waits for another writer (this or another process)
    // to release the file before it drops its line. A log must never stall a
    // check task or a proxy session.
    static constexpr int kLockWaitMs = 2000;

    // Deletes the file when it holds `sizeLimitBlocks` whole blocks or more,
    // then writes "Session started: " + date and time.
    TLogSession(const QString &path, qint64 sizeLimitBlocks);
    // Writes "Exit: " + date and time and one empty line.
    ~TLogSession();
    TLogSession(const TLogSession &) = delete;
    TLogSession &operator=(const TLogSession &) = delete;

    // "[HH:MM:SS] - " + text + CR LF; an empty text writes CR LF alone.
    // Returns false when the line was lost (the file could not be locked in
    // time or written); callers normally ignore it.
    bool AddLine(const QByteArray &text1251);

    // The form used by check tasks: holds the process-wide check lock around
    // AddLine.
    bool LogFromTask(const QByteArray &text1251);

    const QString &path() const { return m_path; }

    // The log of this process, used by code that has no owner to ask
    // (background tasks, file readers). May be null: logging is then a no-op.
    static void setProcessLog(TLogSession *log);
    static TLogSession *processLog();

private:
    static QByteArray nowDateTime();

    QString m_path;
    QMutex m_mutex; // serialises writers of this process; the file lock does it across processes
};

// Keeps a line for the next session log that opens, which writes it after
// its first line: what the start did before any log was open (for one, the
// file modes it tightened in the data folder).
void logAtSessionStart(const QString &text);

// Writes one line to the process log when there is one.
void logLine(const QByteArray &text1251);
// The same for a text made on this side (converted to Windows-1251).
void logText(const QString &text);

// The process-wide lock that serialises the check tasks' connect-and-login and
// their log lines.
QMutex &checkLock();

// "mailto:" + address + "?Subject=BUG&body=" + every byte of the body
// (msg_attach_log + log path, Windows-1251) as %XX.
QByteArray bugReportMailto(QByteArrayView supportAddress, QByteArrayView body1251);

} // namespace qv::core
