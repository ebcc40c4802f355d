#include "core/TLogSession.h"

#include "core/Cp1251.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QReadWriteLock>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace qv::core {
namespace {

std::atomic<TLogSession *> g_processLog{nullptr};
// Held for reading while a line goes through the process log, for writing
// while the process log is replaced or destroyed: a background thread never
// writes through a log that is being destroyed.
QReadWriteLock g_processLogLock;

QMutex g_startLinesMutex;
QList<QByteArray> g_startLines; // guarded by g_startLinesMutex

QList<QByteArray> takeStartLines()
{
    QMutexLocker lock(&g_startLinesMutex);
    return std::exchange(g_startLines, {});
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

TLogSession::TLogSession(const QString &path, qint64 sizeLimitBlocks)
    : m_path(path)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() / kBlockSize >= sizeLimitBlocks)
        QFile::remove(path);
    AddLine(QByteArray("Session started: ") + nowDateTime());
    for (const QByteArray &line : takeStartLines())
        AddLine(line);
}

TLogSession::~TLogSession()
{
    {
        QWriteLocker lock(&g_processLogLock);
        TLogSession *self = this;
        g_processLog.compare_exchange_strong(self, nullptr);
    }
    AddLine(QByteArray("Exit: ") + nowDateTime());
    AddLine(QByteArray());
}

QByteArray TLogSession::nowDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    // The long time format of a Qt locale ends with the time zone, which the
    // system's long time format does not carry.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (const QChar c : std::as_const(timeFormat)) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            withoutZone.append(c);
    }
    return toCp1251(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                    + locale.toString(now.time(), withoutZone.trimmed()));
}

bool TLogSession::AddLine(const QByteArray &text1251)
{
    QByteArray line;
    if (!text1251.isEmpty()) {
        line = QTime::currentTime().toString(QStringLiteral("[HH:mm:ss] - ")).toLatin1();
        line.append(text1251);
    }
    line.append("\r\n");

    // One deadline for both waits: behind a stuck writer every thread of
    // this process would otherwise queue on the mutex, each adding its own
    // full wait for the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    std::unique_lock<QMutex> lock(m_mutex, std::chrono::milliseconds(kLockWaitMs));
    if (!lock.owns_lock())
        return false;
    const QByteArray nativePath = QFile::encodeName(m_path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool locked = false;
    while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0)) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        QThread::msleep(1);
    }
    const bool written = locked && writeAll(fd, line);
    ::close(fd); // also releases the lock
    return written;
}

bool TLogSession::LogFromTask(const QByteArray &text1251)
{
    QMutexLocker lock(&checkLock());
    return AddLine(text1251);
}

void TLogSession::setProcessLog(TLogSession *log)
{
    QWriteLocker lock(&g_processLogLock);
    g_processLog.store(log);
}

TLogSession *TLogSession::processLog()
{
    return g_processLog.load();
}

void logAtSessionStart(const QString &text)
{
    QMutexLocker lock(&g_startLinesMutex);
    g_startLines.append(toCp1251(text));
}

void logLine(const QByteArray &text1251)
{
    QReadLocker lock(&g_processLogLock);
    if (TLogSession *log = g_processLog.load())
        log->AddLine(text1251);
}

void logText(const QString &text)
{
    logLine(toCp1251(text));
}

QMutex &checkLock()
{
    static QMutex mutex;
    return mutex;
}

QByteArray bugReportMailto(QByteArrayView supportAddress, QByteArrayView body1251)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out("mailto:");
    out.append(supportAddress.data(), supportAddress.size());
    out.append("?Subject=BUG&body=");
    out.reserve(out.size() + body1251.size() * 3);
    for (const char c : body1251) {
        const auto b = static_cast<unsigned char>(c);
        out.append('%');
        out.append(hex[b >> 4]);
        out.append(hex[b & 0x0F]);
    }
    return out;
}

} // namespace qv::core
