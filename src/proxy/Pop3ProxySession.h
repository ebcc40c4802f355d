#pragma once

#include "check/CheckEnvironment.h"
#include "mail/MailConnection.h"
#include "proxy/SessionListener.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::check {
class CheckTaskObserver;
class TCheckMailThread;
} // namespace qv::check
namespace qv::mail {
class TMailMessage2000;
class TPOP2000;
} // namespace qv::mail

namespace qv::proxy {

class ProxyDesk;

// The program around the POP3 proxy's sessions.
struct Pop3ProxyEnvironment {
    // The owner thread's objects. Sessions never touch them directly: every
    // read and change is a blocking queued call into the thread of
    // `check.mailboxes` (which must own the account list too and run its
    // events while sessions live).
    check::CheckEnvironment check;
    // Where the judging tasks report: a QueuedCheckObserver in front of the
    // owner's MailBoxUpdater. Required.
    check::CheckTaskObserver *judgingObserver = nullptr;
    // The desktop, or its headless stand-in. Required.
    ProxyDesk *desk = nullptr;
    // How the real servers' certificates are checked.
    mail::TlsOptions tls;
    // A client that sends nothing for this long is dropped (about 4 h 40 min).
    int idleLimitMs = 16777215;
    int upstreamTimeOutSeconds = 60;
    // The pause before a passed-through LIST or UIDL, so that a server that
    // has just taken deletions (a fresh session after processing) lists them
    // as gone.
    int passThroughPauseMs = 1000;
    // How often a session looks at the counters and flags it waits for.
    int waitPollMs = 10;
};

// host:login[:port] from the argument of a USER line: the host up to the
// first ":", the login after it, and a port after a second ":".
struct Pop3LoginName {
    QByteArray host;
    QByteArray login;
    quint16 port = 110;
    bool ok = false; // false: no ":" at all, or a port that is not 1..65535

    static Pop3LoginName parse(const QByteArray &argument);
};

// One client of the local POP3 port, in the listener's thread for it.
//
// Greeting, then the command loop: a few commands are answered here (APOP,
// CAPA, USER, PASS, QUIT, unknown ones), RETR from the stored texts when
// whole messages were judged, everything else is passed to the real server.
// After the password the session logs in upstream, judges the new messages
// over its own connection (a proxy-judging TCheckMailThread run in this
// thread), waits for the processing pass, drops the deleted messages and
// serves the rest from a fresh upstream session.
//
// Every command gets an answer: an upstream error is relayed as the server
// sent it, and a command the server cannot take (no connection, no answer)
// gets "-ERR" with the reason.
class Pop3ProxySession : public ProxySession
{
public:
    explicit Pop3ProxySession(const Pop3ProxyEnvironment &environment);
    ~Pop3ProxySession() override;

    void run(ClientConnection &client) override;
    void requestStop() override;

    // What the session learns about the account a USER line names.
    struct AccountMatch {
        QByteArray name;
        store::TAccount account;
        std::shared_ptr<stats::DayCounter> dayStat;
    };
    // The account whose Server and UserName are host and login, letter case
    // ignored, in the owner thread's list.
    static std::optional<AccountMatch> findAccount(const store::AccountList &accounts,
                                                   const check::MailBoxList &mailboxes, const QByteArray &host,
                                                   const QByteArray &login);

private:
    enum class Step { Continue, End };

    Step dispatch(const QByteArray &line);
    Step onUser(const QByteArray &line);
    Step onPass(const QByteArray &line);
    Step onRetrieve(const QByteArray &line);
    Step onTop(const QByteArray &line);
    Step onQuit();
    void sayGoodbye();
    // The stored whole text of message n of the current upstream session,
    // when it is certain which entry that is; nothing otherwise.
    std::optional<QByteArray> storedText(int n);
    void relay(const QByteArray &line, int kind);
    // Sends the upstream's last reply when it is one (an "+OK" or "-ERR"
    // reply), else "-ERR" with why there was none.
    void sendUpstreamReply();

    // The judging and the wait for processing after a successful upstream
    // login; returns false when the session must end.
    Step judgeAndWait();
    // Runs the judging task over the upstream client in this thread; false
    // when the client quit or left meanwhile.
    bool judge(check::CheckTaskSetup setup, int count);
    // False when the condition was not met: the session is stopping, or
    // (with stopWithClient) the client quit or has gone.
    bool waitUntil(const std::function<bool()> &condition, bool stopWithClient);
    bool shouldStop();
    bool connectUpstream();
    // The unique id of message n in the current upstream session.
    QByteArray uniqueIdOf(int n);
    void endSession();

    // A blocking call into the owner thread.
    void onOwner(const std::function<void()> &work) const;

    bool send(const QByteArray &data);
    bool sendLine(const QByteArray &line) { return send(line + "\r\n"); }

    Pop3ProxyEnvironment m_env;
    ClientConnection *m_client = nullptr;
    std::unique_ptr<mail::TPOP2000> m_upstream;
    std::unique_ptr<mail::TMailMessage2000> m_message;

    // Set by USER.
    Pop3LoginName m_login;
    std::optional<AccountMatch> m_account;
    bool m_userAccepted = false;
    bool m_loggedIn = false;
    // The mailbox was served through processing: its rest may be cleared at
    // the end of the session.
    bool m_mailboxServed = false;
    // The client sent QUIT, or went away, while the session was judging or
    // waiting for processing.
    bool m_clientQuit = false;
    // The message count of this session's own judging: the numbers its
    // entries recorded hold while the server's count is still this. 0: the
    // session did not judge.
    int m_judgedCount = 0;
    bool m_inTransfer = false;

    std::atomic<bool> m_stop{false};
    QMutex m_taskMutex; // guards m_task for requestStop()
    check::TCheckMailThread *m_task = nullptr;
    std::vector<std::unique_ptr<check::TCheckMailThread>> m_finishedTasks;
    std::optional<QHash<int, QByteArray>> m_uniqueIds;
};

} // namespace qv::proxy
