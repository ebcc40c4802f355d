// quorvex-cli serve: the local POP3 and IMAP proxies without windows.
//
// The main thread owns the options, accounts, mailboxes and the log, as the
// user-interface thread does in the desktop program, and serves the
// sessions' requests through its event loop. While serve runs, the mail
// state is its alone: `quorvex-cli list`, `mark` and `process` are carried
// out here, on that state, through the command socket (ServeChannel). In the
// strict check mode the processing pass also runs when the proxy asks for
// it; in the careful mode the judged mail waits (and is written to
// pending.dat) until the user's `quorvex-cli process`.

#include "check/MailBoxUpdater.h"
#include "check/PendingMail.h"
#include "check/QueuedCheckObserver.h"
#include "check/TCheckMailThread.h"
#include "cli/CliCommand.h"
#include "cli/CliMailState.h"
#include "cli/MailCommand.h"
#include "cli/ServeChannel.h"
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

// How often a pass that waits for the judging sessions looks again.
constexpr int kTransferPollMs = 10;

// The desk of the headless program: no windows, the waiting-mail timer as a
// flag, and the processing pass on the main thread: asked for by the
// sessions in the strict mode, by `quorvex-cli process` in either mode.
class HeadlessDesk : public QObject, public proxy::ProxyDesk
{
public:
    HeadlessDesk(Context &ctx, CliMailState &state, check::CheckTaskObserver &taskObserver)
        : m_ctx(ctx), m_state(state), m_taskObserver(taskObserver)
    {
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
            m_ctx.out() << "judged mail waits for review: quorvex-cli list / mark / process" << Qt::endl;
        });
    }
    void armWaitingMail() override
    {
        onMain([this] {
            m_timerGo = true;
            // Kept on disk while it waits for the user, in case serve ends.
            if (careful())
                savePending();
        });
    }
    void requestProcessing() override
    {
        onMain([this] {
            // The careful mode processes only what the user has reviewed,
            // when the user says so.
            if (!m_timerGo || m_ending.load() || m_processing.load() || careful())
                return;
            process(m_ctx);
        });
    }
    bool applicationEnding() override { return m_ending.load(); }

    void setEnding() { m_ending = true; }

    // A command of the command line, carried out on serve's own state.
    int runCommand(const QString &name, Context &ctx)
    {
        if (name == u"list")
            return listPendingMail(ctx, m_state);
        if (name == u"mark") {
            const auto lock = CliMailState::lockMailState(ctx);
            return lock ? markPendingMail(ctx, m_state) : kFailed;
        }
        if (name == u"process")
            return process(ctx);
        return ctx.usage(QStringLiteral("serve carries out list, mark and process"));
    }

private:
    template<typename Work>
    void onMain(Work &&work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    bool careful() const { return m_state.settings.values().rgCheckMode == 1; }

    int process(Context &ctx)
    {
        if (m_processing.exchange(true))
            return ctx.fail(QStringLiteral("a processing pass is running already"));
        // A pass must not cut into a judging: it would act on half of a
        // session's mail. New sessions are turned away meanwhile; the
        // sessions' calls into this thread go on (but no new connection or
        // command is taken before the pass is over).
        if (proxy::ProxyTransfers().load() > 0) {
            QEventLoop wait;
            QTimer poll;
            connect(&poll, &QTimer::timeout, &wait, [&wait] {
                if (proxy::ProxyTransfers().load() == 0)
                    wait.quit();
            });
            poll.start(kTransferPollMs);
            wait.exec(QEventLoop::ExcludeSocketNotifiers);
        }
        int code = kFailed;
        // The lock is held from the pass's first step to the saved state.
        if (const auto lock = CliMailState::lockMailState(ctx)) {
            m_timerGo = false;
            code = processPendingMail(ctx, m_state, m_taskObserver);
        }
        m_processing = false;
        return code;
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

    Context &m_ctx;
    CliMailState &m_state;
    check::CheckTaskObserver &m_taskObserver;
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
    {
        // Read under the mail-state lock, so that a command still writing it
        // finishes first; from now on list, mark and process come here.
        const auto lock = CliMailState::lockMailState(ctx);
        if (!lock || !state.open(ctx, true, false))
            return kFailed;
    }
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
    auto channel = std::make_unique<ServeChannel>(
        [&desk](const QString &name, Context &command) { return desk.runCommand(name, command); });
    QString channelError;
    if (!channel->listen(&channelError))
        return ctx.fail(channelError);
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
    channel.reset();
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
