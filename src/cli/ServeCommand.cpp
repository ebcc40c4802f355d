// quorvex-cli serve: the local POP3 and IMAP proxies without windows.
//
// The main thread owns the options, accounts, mailboxes and the log, as the
// user-interface thread does in the desktop program, and serves the
// sessions' requests through its event loop. In the strict check mode the
// processing pass runs here when the proxy asks for it; in the careful mode
// the judged mail goes to pending.dat for the user's review and
// `quorvex-cli process`, and the waiting session goes on when that pass has
// handed the mailbox back.

#include "check/MailBoxUpdater.h"
#include "check/PendingMail.h"
#include "check/ProcessingPass.h"
#include "check/QueuedCheckObserver.h"
#include "check/TCheckMailThread.h"
#include "cli/CliCommand.h"
#include "cli/CliMailState.h"
#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "core/TerminationSignals.h"
#include "proxy/ImapProxy.h"
#include "proxy/Pop3Proxy.h"
#include "proxy/ProxyDesk.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>

namespace qv::cli {
namespace {

// How often the careful mode looks for a pass of `quorvex-cli process`.
constexpr int kPendingPollMs = 500;

// Processing progress is not shown; errors go to stderr and the log has the
// rest.
class ServeProcessingObserver : public check::ProcessingObserver
{
public:
    explicit ServeProcessingObserver(Context &ctx) : m_ctx(ctx) {}
    void passStarted(int) override {}
    void mailboxStarted(int position, int mailboxes, const QByteArray &name, int) override
    {
        m_ctx.out() << "processing (" << position << '/' << mailboxes << ") " << core::fromCp1251(name)
                    << Qt::endl;
    }
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &title, const QString &text) override
    {
        m_ctx.err() << (title.isEmpty() ? QStringLiteral("error") : title) << ": " << text << Qt::endl;
    }

private:
    Context &m_ctx;
};

// The desk of the headless program: no windows, the waiting-mail timer as a
// flag, the processing pass on the main thread (strict mode) or through
// pending.dat (careful mode).
class HeadlessDesk : public QObject, public proxy::ProxyDesk
{
public:
    HeadlessDesk(Context &ctx, CliMailState &state, check::CheckTaskObserver &taskObserver)
        : m_ctx(ctx), m_state(state), m_taskObserver(taskObserver)
    {
        connect(&m_pendingTimer, &QTimer::timeout, this, [this] { takeProcessedMail(); });
        m_pendingTimer.start(kPendingPollMs);
    }

    bool processingRunning() override { return m_processing.load(); }
    void warnProcessingRunning() override
    {
        core::logLine("POP3 PxSr: client turned away while processing runs");
    }
    void sessionStarted() override {}
    void sessionEnded() override
    {
        // What the session served is gone from its mailbox now.
        onMain([this] { savePending(); });
    }
    int openTransfer(const QByteArray &mailbox, int count) override
    {
        onMain([this, mailbox, count] {
            m_ctx.out() << "judging " << core::fromCp1251(mailbox) << ": " << count << " messages" << Qt::endl;
        });
        return ++m_transfers;
    }
    void transferProgress(int, int, int) override {}
    void closeTransfer(int) override {}
    void showMailForReview() override
    {
        onMain([this] {
            m_ctx.out() << "judged mail waits for review: quorvex-cli mail list / mark / process" << Qt::endl;
        });
    }
    void armWaitingMail() override
    {
        onMain([this] {
            m_timerGo = true;
            if (careful())
                savePending();
        });
    }
    void requestProcessing() override
    {
        onMain([this] {
            if (!m_timerGo || m_ending.load())
                return;
            m_timerGo = false;
            runPass();
        });
    }
    bool applicationEnding() override { return m_ending.load(); }

    void setEnding() { m_ending = true; }

private:
    template<typename Work>
    void onMain(Work &&work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    bool careful() const { return m_state.settings.values().rgCheckMode == 1; }

    void runPass()
    {
        m_processing = true;
        ServeProcessingObserver observer(m_ctx);
        check::ProcessingPass(m_state.env(), observer, m_taskObserver).run();
        m_processing = false;
        // Statistics, LastSeen and learnt senders reach the disk after every
        // pass, not only at the end.
        if (const auto lock = CliMailState::lockMailState(m_ctx))
            m_state.save(m_ctx);
    }

    void savePending()
    {
        const auto lock = CliMailState::lockMailState(m_ctx);
        if (!lock)
            return;
        QString error;
        if (!check::SavePendingMail(m_state.mailboxes, &error))
            m_ctx.err() << "cannot save the pending messages: " << error << Qt::endl;
    }

    // Careful mode: a mailbox a session waits for is handed back by
    // `quorvex-cli process` in pending.dat with its proxy mark done and the
    // final marks of its entries.
    void takeProcessedMail()
    {
        bool waiting = false;
        for (int i = 0; i < m_state.mailboxes.count(); ++i) {
            const check::TMailBox &box = m_state.mailboxes.at(i);
            waiting = waiting || (box.ProxyFlag && !box.ProxyDone);
        }
        if (!waiting)
            return;
        check::MailBoxList onDisk;
        onDisk.follow(m_state.accounts);
        QString error;
        auto lock = CliMailState::lockMailState(m_ctx);
        if (!lock)
            return;
        const bool read = check::LoadPendingMail(onDisk, &error);
        lock.reset();
        if (!read) {
            m_ctx.err() << "pending.dat: " << error << Qt::endl;
            return;
        }
        bool lost = false;
        for (int i = 0; i < m_state.mailboxes.count() && i < onDisk.count(); ++i) {
            check::TMailBox &box = m_state.mailboxes.at(i);
            if (!box.ProxyFlag || box.ProxyDone)
                continue;
            const check::TMailBox &stored = onDisk.at(i);
            if (stored.ProxyDone && !stored.ProxyFlag) {
                box.Entries = stored.Entries;
                box.Texts = stored.Texts;
                box.Origins = stored.Origins;
                box.Skipped = stored.Skipped;
                box.ProxyFlag = false;
                box.ProxyDone = true;
                m_state.mailboxes.notifyChanged(i);
            } else if (!stored.ProxyFlag) {
                // Another writer replaced the file without this mailbox.
                lost = true;
            }
        }
        if (lost)
            savePending();
    }

    Context &m_ctx;
    CliMailState &m_state;
    check::CheckTaskObserver &m_taskObserver;
    QTimer m_pendingTimer;
    bool m_timerGo = false;
    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_transfers{0};
};

bool takePort(Context &ctx, const QString &name, qint32 fallback, quint16 &port)
{
    bool given = false;
    const QString text = ctx.takeOption(name, &given);
    if (!given) {
        port = quint16(qBound(0, fallback, 65535));
        return true;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

int runServe(Context &ctx)
{
    const QString usage = QStringLiteral("serve [--pop3-port N] [--imap-port N] [--no-imap] [--ca-file PEM]");
    const QString caFile = ctx.takeOption(QStringLiteral("ca-file"));
    const bool noImap = ctx.takeFlag(QStringLiteral("no-imap"));
    CliMailState state;
    quint16 pop3Port = 0;
    quint16 imapPort = 0;
    if (!ctx.lockDataForChange())
        return kFailed;
    const auto serveClaim = CliMailState::claimServe(ctx);
    if (!serveClaim)
        return kFailed;
    // The mail-state lock is taken around each read and write only, so that
    // `quorvex-cli process` can hand processed mail back meanwhile.
    if (!state.open(ctx, true, false))
        return kFailed;
    if (!takePort(ctx, QStringLiteral("pop3-port"), state.settings.values().sePOP3port, pop3Port)
        || !takePort(ctx, QStringLiteral("imap-port"), state.settings.values().seIMAPport, imapPort)
        || !ctx.args().isEmpty())
        return ctx.usage(usage);

    core::TerminationSignals termination;
    if (!termination.isActive())
        return ctx.fail(QStringLiteral("cannot set up signal handling"));
    QEventLoop loop;
    QObject::connect(&termination, &core::TerminationSignals::received, &loop, &QEventLoop::quit);

    check::MailBoxUpdater updater(state.mailboxes, state.accounts);
    check::QueuedCheckObserver queued(&state.mailboxes, updater);
    HeadlessDesk desk(ctx, state, updater);
    mail::TlsOptions tls;
    tls.caFile = caFile;

    proxy::Pop3ProxyEnvironment pop3Env;
    pop3Env.check = state.env();
    pop3Env.judgingObserver = &queued;
    pop3Env.desk = &desk;
    pop3Env.tls = tls;
    proxy::Pop3Proxy pop3(pop3Env);
    if (!pop3.start(pop3Port))
        return ctx.fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(pop3Port).arg(pop3.errorString()));

    std::unique_ptr<proxy::ImapProxy> imap;
    if (!noImap) {
        proxy::ImapProxyEnvironment imapEnv;
        imapEnv.findAccount = proxy::ImapProxy::accountFinder(&state.accounts, &state.mailboxes);
        imapEnv.settings = &state.settings;
        imapEnv.desk = &desk;
        imapEnv.tls = tls;
        imap = std::make_unique<proxy::ImapProxy>(imapEnv);
        if (!imap->start(imapPort)) {
            pop3.stop();
            return ctx.fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(imapPort).arg(imap->errorString()));
        }
    }

    core::logLine("Serve: POP3 proxy on port " + QByteArray::number(pop3.port())
                  + (imap ? ", IMAP proxy on port " + QByteArray::number(imap->port()) : QByteArray()));
    ctx.out() << "POP3 proxy listening on 127.0.0.1:" << pop3.port() << Qt::endl;
    if (imap)
        ctx.out() << "IMAP proxy listening on 127.0.0.1:" << imap->port() << Qt::endl;

    loop.exec();

    // Every wait of a session ends; the listeners wait for their threads
    // while this thread keeps answering them.
    ctx.out() << "stopping" << Qt::endl;
    desk.setEnding();
    check::TCheckMailThread::setApplicationEnding(true);
    pop3.stop();
    if (imap)
        imap->stop();
    QCoreApplication::processEvents();

    const auto lock = CliMailState::lockMailState(ctx);
    const bool saved = lock && state.save(ctx);
    core::logLine("Serve: stopped");
    return saved ? kOk : kFailed;
}

const CommandRegistration registration(
    {QStringLiteral("serve"),
     QStringLiteral("serve [--pop3-port N] [--imap-port N] [--no-imap] [--ca-file PEM]   run the local POP3 and IMAP "
                    "proxies until SIGINT/SIGTERM"),
     runServe});

} // namespace
} // namespace qv::cli
