#include "proxy/Pop3ProxySession.h"

#include "check/CheckTaskObserver.h"
#include "check/MailBoxList.h"
#include "check/TCheckMailThread.h"
#include "classify/MessageJudge.h"
#include "core/Cp1251.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "mail/DotStuffing.h"
#include "mail/TMailMessage2000.h"
#include "mail/TPOP2000.h"
#include "proxy/ProxyDesk.h"
#include "stats/DayCounter.h"
#include "store/AccountList.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace qv::proxy {

namespace {

constexpr QByteArrayView kCrLf = "\r\n";

// A client's text inside a log line: line breaks and NULs would cut or
// forge log lines.
QByteArray shown(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    for (char &c : out) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return out;
}

// An unknown command is logged as the client sent it, except what carries a
// secret in a form the table does not know ("pass x", "AUTH PLAIN ...").
QByteArray loggedUnknown(const QByteArray &line)
{
    const QByteArray verb = line.left(line.indexOf(' ')).toUpper();
    if (verb == "PASS" || verb == "APOP" || verb == "AUTH")
        return line.left(verb.size()) + " ***";
    return shown(line);
}

bool hasControl(QByteArrayView text)
{
    for (char c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Looks at the client while the session waits for judging or processing:
// true when it sent QUIT or has gone. Other lines stay unanswered.
bool clientQuitOrGone(ClientConnection &client)
{
    while (client.lineReady(0)) {
        QByteArray line;
        if (client.readLine(line, 0) != ClientConnection::ReadStatus::Line)
            break;
        if (line.startsWith("QUIT")) {
            core::logLine("POP3 PxSr: End session (aborted by client)");
            return true;
        }
    }
    return !client.isOpen();
}

// Forwards a judging task's reports to the owner, moves the transfer window,
// and keeps listening to the client meanwhile: QUIT, or the client's going,
// ends the judging.
class JudgingObserver : public check::CheckTaskObserver
{
public:
    JudgingObserver(check::CheckTaskObserver &target, ProxyDesk &desk, int transfer, ClientConnection &client,
                    std::function<void()> onClientQuit)
        : m_target(target), m_desk(desk), m_transfer(transfer), m_client(client),
          m_onClientQuit(std::move(onClientQuit))
    {
    }

    void taskStatus(const QByteArray &mailbox, const QString &text) override { m_target.taskStatus(mailbox, text); }
    void taskProgress(const QByteArray &mailbox, int done, int count) override
    {
        m_target.taskProgress(mailbox, done, count);
        m_desk.transferProgress(m_transfer, done, count);
        listenToClient();
    }
    void messageStored(const QByteArray &mailbox, const check::MessageEntry &entry, const QByteArray &text,
                       const check::MessageOrigin &origin) override
    {
        m_target.messageStored(mailbox, entry, text, origin);
    }
    void skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter) override
    {
        m_target.skippedChanged(mailbox, skipped, skipCounter);
    }
    void lastSeenChanged(const QByteArray &mailbox, qint32 marker) override
    {
        m_target.lastSeenChanged(mailbox, marker);
    }
    void taskEnded(const QByteArray &mailbox, const check::CheckTaskResult &result) override
    {
        m_target.taskEnded(mailbox, result);
    }

private:
    void listenToClient()
    {
        if (m_quit || !clientQuitOrGone(m_client))
            return;
        m_quit = true;
        m_onClientQuit();
    }

    check::CheckTaskObserver &m_target;
    ProxyDesk &m_desk;
    int m_transfer;
    ClientConnection &m_client;
    std::function<void()> m_onClientQuit;
    bool m_quit = false;
};

} // namespace

Pop3LoginName Pop3LoginName::parse(const QByteArray &argument)
{
    Pop3LoginName name;
    const qsizetype colon = argument.indexOf(':');
    if (colon < 0 || hasControl(argument))
        return name;
    name.host = argument.left(colon);
    QByteArray rest = argument.mid(colon + 1);
    const qsizetype second = rest.indexOf(':');
    if (second >= 0) {
        bool ok = false;
        const uint port = rest.mid(second + 1).trimmed().toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return name;
        name.port = quint16(port);
        rest = rest.left(second);
    }
    name.login = rest;
    name.ok = true;
    return name;
}

std::optional<Pop3ProxySession::AccountMatch> Pop3ProxySession::findAccount(const store::AccountList &accounts,
                                                                           const check::MailBoxList &mailboxes,
                                                                           const QByteArray &host,
                                                                           const QByteArray &login)
{
    const QByteArray wantedHost = core::upperCp1251(host);
    const QByteArray wantedLogin = core::upperCp1251(login);
    for (int i = 0; i < accounts.count(); ++i) {
        const store::TAccount &account = accounts.at(i);
        if (account.IMAP)
            continue;
        if (core::upperCp1251(account.Server) != wantedHost || core::upperCp1251(account.UserName) != wantedLogin)
            continue;
        AccountMatch match;
        match.name = account.Name;
        match.account = account;
        const int box = mailboxes.find(account.Name);
        if (box >= 0)
            match.dayStat = mailboxes.at(box).DayStat;
        return match;
    }
    return std::nullopt;
}

Pop3ProxySession::Pop3ProxySession(const Pop3ProxyEnvironment &environment) : m_env(environment) {}

Pop3ProxySession::~Pop3ProxySession() = default;

void Pop3ProxySession::requestStop()
{
    m_stop = true;
    QMutexLocker lock(&m_taskMutex);
    if (m_task)
        m_task->requestStop();
}

bool Pop3ProxySession::shouldStop()
{
    return m_stop.load() || m_env.desk->applicationEnding();
}

void Pop3ProxySession::onOwner(const std::function<void()> &work) const
{
    QObject *owner = m_env.check.mailboxes;
    if (owner->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(owner, work, Qt::BlockingQueuedConnection);
}

bool Pop3ProxySession::send(const QByteArray &data)
{
    return m_client->write(data);
}

void Pop3ProxySession::run(ClientConnection &client)
{
    m_client = &client;
    if (m_env.desk->processingRunning()) {
        // Mail is being deleted on the servers: a client must not see it
        // half done. It gets no greeting and tries again later.
        m_env.desk->warnProcessingRunning();
        return;
    }
    core::logLine("POP3 New Session for client");
    m_env.desk->sessionStarted();
    m_upstream = std::make_unique<mail::TPOP2000>();
    m_upstream->setTimeOut(m_env.upstreamTimeOutSeconds);
    m_upstream->setTls(m_env.tls);
    m_message = std::make_unique<mail::TMailMessage2000>();

    if (send("+OK <QUORVEX MAIL SERVER>\r\n")) {
        QByteArray line;
        while (!shouldStop()) {
            const auto status = client.readLine(line, m_env.idleLimitMs);
            if (status == ClientConnection::ReadStatus::TooLong) {
                sendLine("-ERR Line too long");
                core::logLine("POP3 PxSr: line too long, session ended");
                client.finishAndDiscard();
                break;
            }
            if (status == ClientConnection::ReadStatus::TimedOut) {
                core::logLine("POP3 PxSr: no command from the client in time, session ended");
                break;
            }
            if (status != ClientConnection::ReadStatus::Line)
                break;
            if (dispatch(line) == Step::End)
                break;
        }
    }
    endSession();
    m_env.desk->sessionEnded();
}

Pop3ProxySession::Step Pop3ProxySession::dispatch(const QByteArray &line)
{
    // Commands are told apart by the exact text at the start of the line,
    // letter case included, in this order.
    if (line.startsWith("APOP")) {
        sendLine("-ERR not impl.");
        core::logLine("POP3 PxSr command APOP");
    } else if (line.startsWith("CAPA")) {
        sendLine("+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.");
    } else if (line.startsWith("TOP")) {
        onTop(line);
    } else if (line.startsWith("UIDL")) {
        relay(line, mail::KindUidl);
    } else if (line.startsWith("NOOP")) {
        if (m_upstream->IsConnected())
            m_upstream->PassCommand("NOOP\r\n", mail::KindNone);
        sendLine("+OK");
    } else if (line.startsWith("STAT") || line.startsWith("RSET")) {
        relay(line, mail::KindStatRset);
    } else if (line.startsWith("LIST")) {
        relay(line, mail::KindList);
    } else if (line.startsWith("DELE")) {
        relay(line, mail::KindDelete);
    } else if (line.startsWith("RETR")) {
        onRetrieve(line);
    } else if (line.startsWith("QUIT")) {
        return onQuit();
    } else if (line.startsWith("USER")) {
        return onUser(line);
    } else if (line.startsWith("PASS")) {
        return onPass(line);
    } else {
        sendLine("-ERR Unknown command. You can use: TOP, DELE, RETR, QUIT, CAPA, NOOP, LIST, USER, PASS, STAT");
        core::logLine("POP3 PxSr Unknown command: \"" + loggedUnknown(line) + "\"");
    }
    return m_client->isOpen() ? Step::Continue : Step::End;
}

void Pop3ProxySession::sendUpstreamReply()
{
    const QByteArray &reply = m_upstream->ReplyText();
    if (reply.startsWith("-ERR")) {
        // The server's refusal as it sent it (its status line; an error has
        // no body).
        const qsizetype end = reply.indexOf(kCrLf);
        send(end >= 0 ? reply.left(end + 2) : reply + "\r\n");
    } else if (!m_upstream->IsConnected()) {
        sendLine("-ERR Connection to the server lost");
    } else {
        sendLine("-ERR No complete answer from the server");
    }
}

void Pop3ProxySession::relay(const QByteArray &line, int kind)
{
    if (!m_upstream->IsConnected()) {
        sendLine("-ERR QUORVEX Not connected. Send USER host:login[:port] first");
        return;
    }
    if (line.contains('\r') || line.contains('\0')) {
        sendLine("-ERR Bad command line");
        return;
    }
    if ((kind == mail::KindList || kind == mail::KindUidl) && m_env.passThroughPauseMs > 0)
        QThread::msleep(ulong(m_env.passThroughPauseMs));
    const QByteArray result = m_upstream->PassCommand(line + "\r\n", kind);
    if (!result.isEmpty())
        send(result);
    else
        sendUpstreamReply();
}

Pop3ProxySession::Step Pop3ProxySession::onTop(const QByteArray &line)
{
    const QList<QByteArray> words = line.split(' ');
    const int n = words.value(1).toInt();
    const int m = words.value(2).toInt();
    if (!m_upstream->IsConnected() || !m_upstream->IsLoggedIn()) {
        sendLine("-ERR QUORVEX Not logged in");
        return Step::Continue;
    }
    if (m_upstream->FetchTop(n, m))
        send(m_upstream->ReplyText());
    else
        sendUpstreamReply();
    return Step::Continue;
}

Pop3ProxySession::Step Pop3ProxySession::onRetrieve(const QByteArray &line)
{
    const int n = line.mid(5).trimmed().toInt();
    if (!m_upstream->IsConnected() || !m_upstream->IsLoggedIn()) {
        sendLine("-ERR QUORVEX Not logged in");
        return Step::Continue;
    }
    if (const std::optional<QByteArray> text = storedText(n)) {
        send("+OK message " + QByteArray::number(n) + " (" + QByteArray::number(text->size()) + " octets)\r\n"
             + mail::dotTerminatedBody(*text));
        return Step::Continue;
    }
    if (m_upstream->FetchMessage(n))
        send(m_upstream->ReplyText());
    else
        sendUpstreamReply();
    return Step::Continue;
}

std::optional<QByteArray> Pop3ProxySession::storedText(int n)
{
    if (!m_account || n < 1)
        return std::nullopt;
    // The entry is found by the message's unique id, so that a message whose
    // fetch failed at the judging (it has no entry) or that processing
    // removed cannot shift the others. Without ids only the number recorded
    // at this session's own judging names the message, and only while the
    // server still numbers as it did then: the same count, and the size it
    // lists for n is the stored text's. Anything less certain is fetched
    // from the server rather than guessed.
    const QByteArray uniqueId = uniqueIdOf(n);
    const bool byNumber = uniqueId.isEmpty() && m_judgedCount > 0 && m_upstream->MessageCount() == m_judgedCount;
    if (uniqueId.isEmpty() && !byNumber)
        return std::nullopt;
    const qint64 listedSize = m_upstream->MessageSizes().value(n, -1);
    const QByteArray name = m_account->name;
    std::optional<QByteArray> text;
    onOwner([&] {
        const check::TMailBox *box = m_env.check.mailboxes->mailbox(name);
        if (!box)
            return;
        const qsizetype stored = qMin(box->Origins.size(), box->Texts.size());
        for (qsizetype i = 0; i < stored; ++i) {
            const check::MessageOrigin &origin = box->Origins.at(i);
            const bool same = byNumber ? origin.uniqueId.isEmpty() && origin.number == n
                                             && box->Texts.at(i).size() == listedSize
                                       : origin.uniqueId == uniqueId;
            if (!same)
                continue;
            // A text judged from its header lines alone is not the message.
            if (origin.wholeText)
                text = box->Texts.at(i);
            return;
        }
    });
    return text;
}

Pop3ProxySession::Step Pop3ProxySession::onQuit()
{
    // Only the client's own QUIT makes its deletions final on the server:
    // it is passed on once and its answer read. A QUIT the server refused or
    // did not answer is logged by LogOut and told to the client.
    if (m_upstream->IsConnected() && !m_upstream->LogOut())
        sendUpstreamReply();
    else
        sayGoodbye();
    core::logLine("POP3 PxSr: End session for client");
    return Step::End;
}

void Pop3ProxySession::sayGoodbye()
{
    if (m_client->isOpen())
        send("+OK QUORVEX SAYD GOODBYE\r\n\r\n");
}

Pop3ProxySession::Step Pop3ProxySession::onUser(const QByteArray &line)
{
    const Pop3LoginName login = line.contains(':') ? Pop3LoginName::parse(line.mid(5)) : Pop3LoginName{};
    if (!login.ok) {
        sendLine("-ERR QUORVEX Bad login data. Example: USER host:login[:port]");
        core::logLine("POP3 PxSr: Bad login data: \"" + shown(line) + "\"");
        return Step::End;
    }
    std::optional<AccountMatch> match;
    onOwner([&] {
        match = findAccount(*m_env.check.accounts, *m_env.check.mailboxes, login.host, login.login);
    });
    if (!match) {
        sendLine("-ERR QUORVEX Account not defined");
        core::logLine("POP3 PxSr: account not defined: \"" + shown(line) + "\"");
        return Step::End;
    }
    if (m_loggedIn) {
        // One login per session: the judging and its mailbox belong to it.
        sendLine("-ERR QUORVEX Already logged in");
        return Step::Continue;
    }
    m_login = login;
    m_account = match;
    m_userAccepted = false;
    if (m_env.check.settings->values().chUseStatistic && match->dayStat)
        match->dayStat->countClientLogin();

    if (m_upstream->IsConnected() || m_upstream->talk().IsOpen())
        m_upstream->Drop();
    m_upstream->setHost(core::fromCp1251(login.host));
    m_upstream->setPort(login.port);
    m_upstream->setUserName(login.login);
    m_upstream->setSecurity(match->account.Security);
    if (!m_upstream->Connect()) {
        sendLine("-ERR CANT CONNECT");
        core::logLine("POP3 PxSr: cant connect");
        return Step::End;
    }
    const QByteArray result = m_upstream->PassCommand("USER " + login.login + "\r\n", mail::KindUser);
    if (!result.isEmpty()) {
        m_userAccepted = true;
        send(result);
    } else {
        sendUpstreamReply();
    }
    return Step::Continue;
}

Pop3ProxySession::Step Pop3ProxySession::onPass(const QByteArray &line)
{
    if (!m_userAccepted || !m_account || !m_upstream->IsConnected()) {
        sendLine("-ERR QUORVEX Send USER host:login[:port] first");
        return Step::Continue;
    }
    if (m_loggedIn) {
        sendLine("-ERR QUORVEX Already logged in");
        return Step::Continue;
    }
    ++ProxyTransfers();
    m_inTransfer = true;
    m_upstream->setPassword(line.mid(5));
    if (!m_upstream->LogIn(false)) {
        const QByteArray name = m_account->name;
        onOwner([&] {
            const int index = m_env.check.mailboxes->find(name);
            if (index >= 0)
                m_env.check.mailboxes->notifyChanged(index);
        });
        --ProxyTransfers();
        m_inTransfer = false;
        // The reason goes to the log; the password never does.
        core::logLine("POP3 PxSr: login failed: " + core::toCp1251(m_upstream->LastError()));
        const QByteArray &reply = m_upstream->ReplyText();
        if (reply.startsWith("-ERR")) {
            const qsizetype end = reply.indexOf(kCrLf);
            send(end >= 0 ? reply.left(end + 2) : reply + "\r\n");
        } else {
            sendLine("-ERR QUORVEX Login failed");
        }
        return Step::End;
    }
    m_loggedIn = true;
    return judgeAndWait();
}

bool Pop3ProxySession::waitUntil(const std::function<bool()> &condition, bool stopWithClient)
{
    while (!condition()) {
        if (shouldStop())
            return false;
        if (stopWithClient && clientQuitOrGone(*m_client)) {
            m_clientQuit = true;
            return false;
        }
        QThread::msleep(ulong(qMax(1, m_env.waitPollMs)));
    }
    return true;
}

bool Pop3ProxySession::judge(check::CheckTaskSetup setup, int count)
{
    const int transfer = m_env.desk->openTransfer(m_account->name, count);
    JudgingObserver observer(*m_env.judgingObserver, *m_env.desk, transfer, *m_client, [this] {
        m_clientQuit = true;
        QMutexLocker lock(&m_taskMutex);
        if (m_task)
            m_task->requestStop();
    });
    setup.proxyClient = m_upstream.get();
    m_upstream->setSkipReadMessages(setup.skipReadMessages);
    m_upstream->setMailMessage(m_message.get());
    // The task is kept until the session ends: letting it go stops it, and
    // stopping a task ends every later wait of its client, which is still
    // ours.
    auto task = std::make_unique<check::TCheckMailThread>(std::move(setup), observer);
    {
        QMutexLocker lock(&m_taskMutex);
        m_task = task.get();
    }
    if (m_stop.load())
        task->requestStop();
    task->execute();
    {
        QMutexLocker lock(&m_taskMutex);
        m_task = nullptr;
    }
    m_finishedTasks.push_back(std::move(task));
    m_upstream->setMailMessage(nullptr);
    m_env.desk->closeTransfer(transfer);
    // The window's closing marks the judging done. Queued after the task's
    // reports, so they are in the mailbox by then.
    const QByteArray name = m_account->name;
    onOwner([&] {
        const int index = m_env.check.mailboxes->find(name);
        if (index < 0)
            return;
        m_env.check.mailboxes->at(index).ProxyDone = true;
        m_env.check.mailboxes->notifyChanged(index);
    });
    if (m_clientQuit)
        sayGoodbye();
    return !m_clientQuit;
}

Pop3ProxySession::Step Pop3ProxySession::judgeAndWait()
{
    const int count = m_upstream->MessageCount();
    auto leaveTransfer = [this] {
        if (m_inTransfer) {
            --ProxyTransfers();
            m_inTransfer = false;
        }
    };
    if (count < 1) {
        sendLine("+OK 0 messages (0 octets)");
        core::logLine("POP3 PxSr: (0 messages)");
        leaveTransfer();
        return Step::Continue;
    }

    // The account again, as it is now, with the judging's setup: the
    // mailbox is judged only when nothing from an earlier check waits in it.
    const QByteArray name = m_account->name;
    std::optional<check::CheckTaskSetup> setup;
    bool found = false;
    onOwner([&] {
        const int index = m_env.check.accounts->find(name);
        if (index < 0 || index >= m_env.check.mailboxes->count())
            return;
        found = true;
        check::TMailBox &box = m_env.check.mailboxes->at(index);
        if (box.hasEntries())
            return;
        box.Skipped = 0;
        setup = check::PrepareTask(check::CheckMode::ProxyJudging, m_env.check, index);
    });
    if (!found) {
        sendLine("-ERR QUORVEX Account not defined");
        core::logLine("POP3 PxSr: account not defined: \"" + shown(m_login.host + ':' + m_login.login) + "\"");
        leaveTransfer();
        return Step::End;
    }
    m_message->NothingNew = false;
    if (setup) {
        setup->timeOutSeconds = m_env.upstreamTimeOutSeconds;
        m_judgedCount = count;
        judge(std::move(*setup), count);
    }

    const auto boxState = [this, &name](auto read) {
        onOwner([&] {
            if (const check::TMailBox *box = m_env.check.mailboxes->mailbox(name))
                read(*box);
        });
    };
    bool hasEntries = false;
    boxState([&](const check::TMailBox &box) { hasEntries = box.hasEntries(); });

    if (!hasEntries) {
        // Nothing waits for processing (nothing new, or nothing could be
        // fetched): serve the server's mailbox as it is, over the session the
        // judging left open or a new one.
        leaveTransfer();
        if (m_clientQuit || !m_client->isOpen())
            return Step::End;
        if (!m_upstream->IsLoggedIn() && !connectUpstream()) {
            sendLine("-ERR CANT CONNECT");
            core::logLine("POP3 PxSr: cant connect");
            return Step::End;
        }
        m_mailboxServed = true;
        sendLine("+OK " + QByteArray::number(count));
        return Step::Continue;
    }

    onOwner([&] {
        const int index = m_env.check.mailboxes->find(name);
        if (index < 0)
            return;
        check::TMailBox &box = m_env.check.mailboxes->at(index);
        box.ProxyFlag = true;
        box.ProxyDone = false;
        m_env.check.mailboxes->notifyChanged(index);
    });
    m_env.desk->armWaitingMail();
    // The processing pass deletes over a session of its own; a server that
    // locks the maildrop for the session that is open (RFC 1939, 8) would
    // refuse it while this one stays.
    if (m_upstream->IsConnected())
        m_upstream->LogOut();
    const bool careful = m_env.check.settings->values().rgCheckMode == 1;
    m_inTransfer = false;
    if (--ProxyTransfers() == 0 && careful)
        m_env.desk->showMailForReview();

    bool processed = false;
    const auto done = [&] {
        bool isDone = false;
        boxState([&](const check::TMailBox &box) { isDone = box.ProxyDone; });
        return isDone;
    };
    if (careful) {
        // The user may review for hours: a client that leaves meanwhile
        // (most poll every few minutes) must not hold its session slot. Its
        // mail stays in the mailbox for the user's processing.
        processed = waitUntil(done, true);
    } else if (waitUntil([] { return ProxyTransfers().load() <= 0; }, false)) {
        m_env.desk->requestProcessing();
        processed = waitUntil(done, false);
    }
    if (!processed) {
        if (m_clientQuit)
            sayGoodbye();
        else if (m_client->isOpen())
            sendLine("-ERR User aborted.");
        if (!m_client->isOpen())
            core::logLine("POP3 PxSr: the client left before its mail was processed");
        return Step::End;
    }

    int removed = 0;
    onOwner([&] {
        const int index = m_env.check.mailboxes->find(name);
        if (index < 0)
            return;
        check::TMailBox &box = m_env.check.mailboxes->at(index);
        for (qsizetype i = box.Entries.size() - 1; i >= 0; --i) {
            if (box.Entries.at(i).value(classify::kDeleteMark) == "1") {
                box.removeAt(i);
                ++removed;
            }
        }
        m_env.check.mailboxes->notifyChanged(index);
    });
    m_mailboxServed = true;
    if (m_clientQuit || !m_client->isOpen())
        return Step::End;
    // A fresh session no longer holds the deleted messages.
    if (!connectUpstream()) {
        sendLine("-ERR CANT CONNECT");
        core::logLine("POP3 PxSr: cant connect");
        return Step::End;
    }
    sendLine("+OK " + QByteArray::number(count - removed));
    return Step::Continue;
}

bool Pop3ProxySession::connectUpstream()
{
    if (m_upstream->IsConnected() || m_upstream->talk().IsOpen())
        m_upstream->Drop();
    m_uniqueIds.reset();
    return m_upstream->Connect() && m_upstream->LogIn(true);
}

QByteArray Pop3ProxySession::uniqueIdOf(int n)
{
    // One UIDL listing per upstream session instead of one exchange per
    // RETR: numbers do not change within a POP3 session (RFC 1939, 5).
    if (!m_uniqueIds) {
        m_uniqueIds.emplace();
        const QByteArray listing = m_upstream->PassCommand("UIDL\r\n", mail::KindUidl);
        const QList<QByteArray> lines = listing.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> words = lines.at(i).trimmed().split(' ');
            bool ok = false;
            const int number = words.value(0).toInt(&ok);
            if (ok && words.size() >= 2 && !words.at(1).isEmpty())
                m_uniqueIds->insert(number, words.at(1));
        }
    }
    if (const auto it = m_uniqueIds->constFind(n); it != m_uniqueIds->cend())
        return *it;
    return m_upstream->UniqueId(n);
}

void Pop3ProxySession::endSession()
{
    if (m_inTransfer) {
        --ProxyTransfers();
        m_inTransfer = false;
    }
    if (m_account) {
        const QByteArray name = m_account->name;
        const bool served = m_mailboxServed;
        onOwner([&] {
            const int index = m_env.check.mailboxes->find(name);
            if (index < 0)
                return;
            check::TMailBox &box = m_env.check.mailboxes->at(index);
            // What this session served has been processed; anything else in
            // the mailbox (an earlier check's list, or this session's when
            // it ended before processing) stays for the user.
            if (served)
                box.clearMessages();
            else if (box.ProxyFlag && !box.ProxyDone)
                box.ProxyFlag = false;
            m_env.check.mailboxes->notifyChanged(index);
        });
    }
    // Only the client's QUIT ends the upstream session with QUIT (onQuit). A
    // client that went without it, was cut off or timed out must not get its
    // deletions made final: the connection is dropped, and the server undoes
    // them (RFC 1939, 6).
    if (m_upstream)
        m_upstream->Drop();
    m_finishedTasks.clear();
    m_upstream.reset();
    m_message.reset();
}

} // namespace qv::proxy
