#pragma once

// The program around a POP3 proxy for the tests: data directory, options,
// accounts, mailboxes, a desk that records what the sessions ask for and
// runs the processing pass on this (the owner) thread, and helpers that wait
// for clients while the owner thread keeps serving the sessions.

#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/ProcessingPass.h"
#include "check/QueuedCheckObserver.h"
#include "classify/SpamAnalyzer.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "proxy/Pop3Proxy.h"
#include "proxy/ProxyDesk.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

namespace qv::test {

class RecordingDesk : public QObject, public proxy::ProxyDesk
{
public:
    // Runs one processing pass on the owner thread.
    std::function<void()> process;
    // Set before the proxy starts; called from the session threads.
    std::function<bool()> judgingMayGoOn;

    bool processingRunning() override { return processing.load(); }
    void warnProcessingRunning() override { ++warnings; }
    void sessionStarted() override { ++sessionsStarted; }
    void sessionEnded() override { ++sessionsEnded; }
    int openTransfer(const QByteArray &, int count) override
    {
        ++transfersOpened;
        openedAtMs = clock.elapsed();
        lastTransferCount = count;
        maxTransfers = std::max(maxTransfers.load(), proxy::ProxyTransfers().load());
        return transfersOpened.load();
    }
    void transferProgress(int, int done, int) override
    {
        lastProgress = done;
        // Judging sessions hold here (in their own threads, at most 10 s)
        // until the test lets them go on, so it can fix how sessions and
        // clients interleave however fast judging is.
        QDeadlineTimer deadline(10000);
        while (judgingMayGoOn && !judgingMayGoOn() && !deadline.hasExpired())
            QThread::msleep(5);
    }
    void closeTransfer(int) override
    {
        ++transfersClosed;
        closedAtMs = clock.elapsed();
    }
    void showMailForReview() override { ++reviews; }
    void armWaitingMail() override
    {
        QMetaObject::invokeMethod(this, [this] { m_timerGo = true; }, Qt::QueuedConnection);
    }
    void requestProcessing() override
    {
        ++processingRequests;
        QMetaObject::invokeMethod(this, [this] {
            if (!m_timerGo)
                return;
            runPass();
        }, Qt::QueuedConnection);
    }
    bool applicationEnding() override { return ending.load(); }

    // The user's process command (careful mode), on the owner thread.
    void runPass()
    {
        m_timerGo = false;
        processing = true;
        ++passes;
        const qint64 start = clock.elapsed();
        if (process)
            process();
        lastPassMs = clock.elapsed() - start;
        processing = false;
    }

    // When the last transfer opened and closed, and how long the last pass
    // took (ms since the desk was made), for the benchmark.
    QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    std::atomic<qint64> openedAtMs{0};
    std::atomic<qint64> closedAtMs{0};
    std::atomic<qint64> lastPassMs{0};
    std::atomic<bool> processing{false};
    std::atomic<bool> ending{false};
    std::atomic<int> warnings{0};
    std::atomic<int> sessionsStarted{0};
    std::atomic<int> sessionsEnded{0};
    std::atomic<int> transfersOpened{0};
    std::atomic<int> maxTransfers{0}; // ProxyTransfers seen at an opening
    std::atomic<int> transfersClosed{0};
    std::atomic<int> lastTransferCount{0};
    std::atomic<int> lastProgress{0};
    std::atomic<int> reviews{0};
    std::atomic<int> processingRequests{0};
    std::atomic<int> passes{0};

private:
    bool m_timerGo = false;
};

class SilentProcessing : public check::ProcessingObserver
{
public:
    void passStarted(int) override {}
    void mailboxStarted(int, int, const QByteArray &, int) override {}
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &, const QString &text) override { errors.append(text); }
    QStringList errors;
};

struct Pop3ProxyRig {
    core::Settings settings;
    store::AccountList accounts;
    store::WhiteList whiteList;
    store::RuleList rules;
    check::MailBoxList mailboxes;
    check::MailBoxUpdater updater{mailboxes, accounts};
    check::QueuedCheckObserver queued{&mailboxes, updater};
    RecordingDesk desk;
    SilentProcessing processingObserver;
    std::unique_ptr<core::TLogSession> log;
    std::unique_ptr<proxy::Pop3Proxy> proxy;

    explicit Pop3ProxyRig(const TempDataDir &dir)
    {
        log = std::make_unique<core::TLogSession>(dir.file(QStringLiteral("log.txt")), 100000);
        core::TLogSession::setProcessLog(log.get());
        desk.process = [this] {
            check::ProcessingPass(env(), processingObserver, updater).run();
        };
    }
    ~Pop3ProxyRig()
    {
        if (proxy)
            proxy->stop();
        proxy.reset();
        core::TLogSession::setProcessLog(nullptr);
    }

    check::CheckEnvironment env()
    {
        return {&settings, &accounts, &whiteList, &rules, &mailboxes};
    }

    bool addAccount(const QByteArray &name, quint16 port, const QByteArray &user, const QByteArray &password,
                    mail::TransportSecurity security = mail::TransportSecurity::None)
    {
        store::TAccount account;
        account.Name = name;
        account.Server = "127.0.0.1";
        account.Port = port;
        account.UserName = user;
        account.Password = password;
        account.Security = security;
        account.Checked = 1;
        if (accounts.add(account) != store::AccountList::Result::Ok)
            return false;
        mailboxes.follow(accounts);
        return true;
    }

    bool start(const mail::TlsOptions &tls = {}, int passThroughPauseMs = 0,
               proxy::SessionLimits limits = proxy::Pop3Proxy::defaultLimits())
    {
        proxy::Pop3ProxyEnvironment e;
        e.check = env();
        e.judgingObserver = &queued;
        e.desk = &desk;
        e.tls = tls;
        e.passThroughPauseMs = passThroughPauseMs;
        e.idleLimitMs = idleLimitMs;
        proxy = std::make_unique<proxy::Pop3Proxy>(e, limits);
        return proxy->start(0);
    }
    quint16 port() const { return proxy->port(); }
    // How long the sessions wait for a client's next command.
    int idleLimitMs = proxy::Pop3ProxyEnvironment().idleLimitMs;

    const check::TMailBox &box(const QByteArray &name) { return *mailboxes.mailbox(name); }
};

// Teaches the mailbox's analyzer base that these words are spam or good.
inline bool teachBase(const QByteArray &mailbox, const QList<QByteArray> &spamTexts, const QList<QByteArray> &goodTexts)
{
    QList<classify::LearnSample> samples;
    for (int round = 0; round < 5; ++round) {
        for (const QByteArray &text : spamTexts)
            samples.append({QByteArray(), text, true});
        for (const QByteArray &text : goodTexts)
            samples.append({QByteArray(), text, false});
    }
    return classify::LearnMailbox(store::AccountList::baseFile(mailbox), samples, 300).isEmpty();
}

// Waits for a process while this thread serves the sessions.
inline bool finishProcess(QProcess &process, int ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(5)) {
        QCoreApplication::processEvents();
        if (process.state() == QProcess::NotRunning)
            return true;
        if (timer.elapsed() > ms) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
    }
    return true;
}

template<typename Condition>
bool serveUntil(Condition condition, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

// A line-oriented client over a plain socket that keeps this thread's
// events running while it waits.
class LineClient
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return serveUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState
                                       || m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000)
               && m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    QByteArray line(int ms = 30000)
    {
        serveUntil([&] {
            m_socket.waitForReadyRead(1);
            return m_socket.canReadLine() || m_socket.state() != QAbstractSocket::ConnectedState;
        }, ms);
        return m_socket.canReadLine() ? m_socket.readLine() : QByteArray();
    }
    // Lines up to and including a lone ".".
    QByteArray multiLine(int ms = 30000)
    {
        QByteArray all;
        for (;;) {
            const QByteArray l = line(ms);
            all += l;
            if (l.isEmpty() || l == ".\r\n")
                return all;
        }
    }
    bool closedByPeer(int ms = 10000)
    {
        serveUntil([&] {
            m_socket.waitForReadyRead(1);
            m_readAfter += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, ms);
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    QByteArray readAfter() const { return m_readAfter; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_readAfter;
};

} // namespace qv::test
