/*
 * Runs TLogSession against real files in a temporary data folder: a log is opened on a path,
 * written through AddLine, LogFromTask or the free functions logLine and logText, and the bytes on
 * disk are compared. A log writes its start entry when constructed and its exit entry when
 * destroyed, so tests that judge a finished file end the log's block before they read. Two tests
 * hold the file with flock through a second descriptor and time how long writers wait. Two others
 * use threads, to see that entries stay whole and that the process-wide log can be replaced while
 * others write. The last one checks the mailto text of a bug report.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "support/TempDataDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace qv::core;

namespace {

// Matches a line already stripped of its CR. The capture needs at least one character after the
// dash, so a time stamp with no text behind it is no match.
const QRegularExpression kEntry(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] - (.+)$"));

// Splits at LF alone and leaves the CR on each line, so that callers can check the CR LF endings
// themselves. "a\r\n" gives one line, not two, because the empty piece after the last LF is
// dropped; a last line without LF is kept.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class tst_TLogSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineForms()
    {
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        {
            TLogSession log(path, 1048576);
            QVERIFY(log.AddLine("POP3 Proxy Server Startup"));
            QVERIFY(log.AddLine(QByteArray()));
            QVERIFY(log.AddLine("\xCF\xF0\xE8\xE2\xE5\xF2")); // Windows-1251 bytes go in as they are
        }
        const QByteArray bytes = dir.read(QStringLiteral("log.txt"));
        // The exit entry comes out when the block above ends, followed by an empty line, hence two
        // line ends in a row.
        QVERIFY2(bytes.endsWith("\r\n\r\n"), bytes.constData());
        const QList<QByteArray> lines = linesOf(bytes);
        // The start entry, the three added lines, the exit entry and the empty line after it.
        QCOMPARE(lines.size(), 6);
        for (const QByteArray &line : lines)
            QVERIFY(line.endsWith('\r'));
        // Takes off the CR, then returns the text behind the time stamp. Latin-1 maps each byte to
        // one character and back, so Windows-1251 bytes pass through QString unharmed. A line that
        // is no entry gives a marker text that none of the comparisons below accept.
        const auto entry = [&](int i) {
            const QRegularExpressionMatch m = kEntry.match(QString::fromLatin1(lines[i].chopped(1)));
            return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray("<no entry>");
        };
        QVERIFY2(entry(0).startsWith("Session started: "), lines[0].constData());
        // More than eight characters have to follow the prefix: a bare time such as 12:34:56 has
        // exactly eight and would fail.
        QVERIFY(entry(0).size() > int(qstrlen("Session started: ")) + 8);
        QCOMPARE(entry(1), QByteArray("POP3 Proxy Server Startup"));
        // An empty text is written as a bare line end, without a time stamp.
        QCOMPARE(lines[2], QByteArray("\r"));
        QCOMPARE(entry(3), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2"));
        QVERIFY2(entry(4).startsWith("Exit: "), lines[4].constData());
        QCOMPARE(lines[5], QByteArray("\r"));
        // The date and time text carries no time zone name.
        QVERIFY2(!entry(0).contains("UTC"), entry(0).constData());
    }

    void runsFollowOneAnother()
    {
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        { TLogSession first(path, 1048576); }
        { TLogSession second(path, 1048576); }
        const QList<QByteArray> lines = linesOf(dir.read(QStringLiteral("log.txt")));
        // A run without added lines leaves three lines: start, exit and an empty one. The second
        // run appends to the first, so its start entry is at index 3.
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines[3].contains("] - Session started: "));
    }

    // The limit given to the log is 1048576 and counts blocks of 128 bytes: 1048576 * 128 =
    // 134217728. One byte less is still 1,048,575 whole blocks and the file is kept; at exactly
    // the limit it starts afresh.
    void sizeLimitAtStart_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("1,048,575 blocks and 127 bytes") << qint64(134217727) << true;
        QTest::newRow("1,048,576 blocks") << qint64(134217728) << false;
    }
    void sizeLimitAtStart()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size)); // sparse: no 128 MiB written to disk
        }
        // The size is judged in the constructor, and the start entry is on disk once it returns,
        // so no line has to be added before the file is measured.
        TLogSession log(path, 1048576);
        const qint64 after = QFileInfo(path).size();
        if (kept) {
            QVERIFY(after > size);
        } else {
            // A short file that begins with a bracket holds just the new start entry; the resized
            // file was all zero bytes.
            QVERIFY(after < 200);
            QVERIFY(dir.read(QStringLiteral("log.txt")).startsWith('['));
        }
    }

    void waitForTheFileIsBounded()
    {
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        TLogSession log(path, 1048576);
        const QByteArray before = dir.read(QStringLiteral("log.txt"));
        // Another writer (another open file description, as another process
        // would have) holds the file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file description, so it shuts out the log even though
        // both are in one process.
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        QElapsedTimer timer;
        timer.start();
        // The line is given up, not queued: AddLine returns false and the file stays as it was.
        QVERIFY(!log.AddLine("dropped"));
        const qint64 waited = timer.elapsed();
        // The lower bound shows that AddLine really waited instead of failing at once, the upper
        // one that it did not wait for the holder. The margins take up timer rounding and a busy
        // machine.
        QVERIFY2(waited >= TLogSession::kLockWaitMs - 50 && waited < TLogSession::kLockWaitMs + 3000,
                 QByteArray::number(waited).constData());
        QCOMPARE(dir.read(QStringLiteral("log.txt")), before);
        ::close(fd);
        // Closing the descriptor released the lock, and the same log object writes again after its
        // failed attempt.
        QVERIFY(log.AddLine("written"));
        QVERIFY(dir.read(QStringLiteral("log.txt")).endsWith("] - written\r\n"));
    }

    void writersOfThisProcessWaitOnlyOnce()
    {
        // Four threads behind a held file: each gives up after one wait, not
        // after the waits of the threads queued before it.
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        TLogSession log(path, 1048576);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        std::atomic<int> written{0};
        // The lock is held until after the joins, so no thread can succeed and the sum has to stay
        // 0.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { written += log.AddLine("line") ? 1 : 0; });
        for (std::thread &t : threads)
            t.join();
        ::close(fd);
        QCOMPARE(written.load(), 0);
        // Four waits in a row would take about 4 * kLockWaitMs. The bound of two leaves room for
        // one full wait and the scheduling of the threads.
        QVERIFY2(timer.elapsed() < 2 * TLogSession::kLockWaitMs, QByteArray::number(timer.elapsed()).constData());
    }

    void concurrentLinesStayWhole()
    {
        qv::test::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("log.txt"));
        constexpr int kThreads = 4;
        constexpr int kLines = 150;
        {
            TLogSession log(path, 1048576);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&log, t] {
                    for (int i = 0; i < kLines; ++i) {
                        const QByteArray text = "thread " + QByteArray::number(t) + " line " + QByteArray::number(i)
                                                + ' ' + QByteArray(64 + i, char('a' + t));
                        // Odd lines go through LogFromTask and even ones through AddLine, so that
                        // both ways in compete for the same file.
                        if (i % 2)
                            log.LogFromTask(text);
                        else
                            log.AddLine(text);
                    }
                });
            }
            // The threads hold a reference to log, so they have to be joined before the block ends
            // and destroys it.
            for (std::thread &th : threads)
                th.join();
        }
        const QList<QByteArray> lines = linesOf(dir.read(QStringLiteral("log.txt")));
        // One start entry, 4 * 150 = 600 thread lines, the exit entry and its empty line: 603 in
        // all.
        QCOMPARE(lines.size(), 1 + kThreads * kLines + 2);
        QSet<QByteArray> seen;
        const QRegularExpression form(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] - thread (\\d) line (\\d+) ([a-d]+)\\r$"));
        // Index 0 is the start entry. The order of lines between threads is left open, so the loop
        // collects thread and line numbers in a set instead of expecting a sequence.
        for (int i = 1; i <= kThreads * kLines; ++i) {
            const QRegularExpressionMatch m = form.match(QString::fromLatin1(lines[i]));
            QVERIFY2(m.hasMatch(), lines[i].constData());
            const int t = m.captured(1).toInt();
            const int n = m.captured(2).toInt();
            QCOMPARE(m.captured(3), QString(64 + n, QLatin1Char(char('a' + t))));
            seen.insert(m.captured(1).toLatin1() + '/' + m.captured(2).toLatin1());
        }
        // 600 lines with 600 different pairs mean that none was doubled, and so none is missing.
        QCOMPARE(seen.size(), kThreads * kLines);
    }

    void processLog()
    {
        qv::test::TempDataDir dir;
        logLine("nobody listens"); // no process log: nothing happens
        {
            TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
            TLogSession::setProcessLog(&log);
            QCOMPARE(TLogSession::processLog(), &log);
            logLine("from a reader");
            logText(QStringLiteral("текст"));
        }
        QCOMPARE(TLogSession::processLog(), nullptr); // the log unregisters itself
        const QByteArray bytes = dir.read(QStringLiteral("log.txt"));
        QVERIFY(bytes.contains("] - from a reader\r\n"));
        // logText takes Unicode and the file receives Windows-1251, one byte for each of the five
        // letters.
        QVERIFY(bytes.contains("] - \xF2\xE5\xEA\xF1\xF2\r\n"));
        QVERIFY(!bytes.contains("nobody"));
    }

    void processLogReplacedWhileThreadsWrite()
    {
        qv::test::TempDataDir dir;
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t)
            writers.emplace_back([&stop] {
                // Between the deletion of one log and the registration of the next there is no
                // process log, and logLine then does nothing; the loop needs no check of its own.
                while (!stop.load())
                    logLine("background line");
            });
        for (int i = 0; i < 20; ++i) {
            // Each round has its own file, so a line that arrives too late would show up behind
            // the exit entry of that very file.
            auto *log = new TLogSession(dir.file(QStringLiteral("log%1.txt").arg(i)), 1048576);
            TLogSession::setProcessLog(log);
            QThread::msleep(3);
            delete log; // unregisters itself; no writer may still be inside it
        }
        stop = true;
        for (std::thread &t : writers)
            t.join();
        for (int i = 0; i < 20; ++i) {
            const QList<QByteArray> lines = linesOf(dir.read(QStringLiteral("log%1.txt").arg(i)));
            // Start entry, exit entry and empty line are the least a file can hold. How many
            // background lines lie between them depends on timing and is not checked.
            QVERIFY(lines.size() >= 3);
            QVERIFY(lines.first().contains("] - Session started: "));
            QCOMPARE(lines.last(), QByteArray("\r")); // nothing after the exit entry's empty line
            QVERIFY(lines[lines.size() - 2].contains("] - Exit: "));
        }
    }

    void bugReportMailto()
    {
        const QString logPath = QStringLiteral("/home/user/Quorvex data/log.txt");
        // The body is already Windows-1251 here, and the percent codes are made from these bytes,
        // not from UTF-8.
        const QByteArray body = Catalogue::instance().text1251(u"msg_attach_log") + toCp1251(logPath);
        const QByteArray mailto = qv::core::bugReportMailto("support@example.org", body);
        const QByteArray head("mailto:support@example.org?Subject=BUG&body=");
        QVERIFY(mailto.startsWith(head));
        const QByteArray encoded = mailto.mid(head.size());
        // Each byte becomes a percent sign and two digits, plain letters and digits included, so
        // the length is exactly three times that of the body.
        QCOMPARE(encoded.size(), body.size() * 3);
        QVERIFY(QRegularExpression(QStringLiteral("^(%[0-9A-F]{2})+$")).match(QString::fromLatin1(encoded)).hasMatch());
        QCOMPARE(QByteArray::fromPercentEncoding(encoded), body);
        QVERIFY(encoded.startsWith("%CF%F0%E8")); // "При" in Windows-1251
    }
};

// Starts a QCoreApplication without a GUI, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_TLogSession)
#include "tst_TLogSession.moc"
