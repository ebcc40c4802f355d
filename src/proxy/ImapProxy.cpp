/*
 * Runs the local IMAP port and finds the stored account that belongs to a client's login. The
 * listener creates one session per connection from a copy of the environment; start(), stop() and
 * the state queries go straight to it. Sessions ask for accounts through the function made by
 * accountFinder(), which moves the lookup into the thread that owns the account list.
 */
#include "proxy/ImapProxy.h"

#include "check/MailBoxList.h"
#include "core/Cp1251.h"
#include "store/AccountList.h"

#include <QMetaObject>
#include <QThread>

namespace qv::proxy {

ImapProxy::ImapProxy(const ImapProxyEnvironment &environment, const SessionLimits &limits)
    : m_env(environment)
{
    m_listener = std::make_unique<SessionListener>(
        [env = m_env] { return std::make_unique<ImapProxySession>(env); }, limits);
    m_listener->setBusyReply("* BYE QuorvexMailServer too many connections\r\n");
}

ImapProxy::~ImapProxy()
{
    // Ends the sessions while the listener still exists.
    stop();
}

bool ImapProxy::start(quint16 port, const QHostAddress &address)
{
    return m_listener->listen(address, port);
}

void ImapProxy::stop()
{
    m_listener->stop();
}

bool ImapProxy::isListening() const
{
    return m_listener->isListening();
}

quint16 ImapProxy::port() const
{
    return m_listener->serverPort();
}

QString ImapProxy::errorString() const
{
    return m_listener->errorString();
}

std::optional<ImapAccountMatch> ImapProxy::findAccount(const store::AccountList &accounts,
                                                       const check::MailBoxList *mailboxes,
                                                       const QByteArray &host, const QByteArray &login)
{
    // Host and login are compared without regard to case, and the first IMAP account that matches
    // both wins.
    const QByteArray wantedHost = core::lowerCp1251(host);
    const QByteArray wantedLogin = core::lowerCp1251(login);
    for (int i = 0; i < accounts.count(); ++i) {
        const store::TAccount &account = accounts.at(i);
        // A POP3 account's security and statistics are not this session's,
        // even on the same server with the same login.
        if (!account.IMAP)
            continue;
        if (core::lowerCp1251(account.Server) != wantedHost || core::lowerCp1251(account.UserName) != wantedLogin)
            continue;
        ImapAccountMatch match;
        match.security = account.Security;
        // Mailboxes are paired with accounts by index. When the list is absent or shorter, the
        // match still carries the security setting, only without statistics.
        if (mailboxes && i < mailboxes->count())
            match.dayStat = mailboxes->at(i).DayStat;
        return match;
    }
    return std::nullopt;
}

std::function<std::optional<ImapAccountMatch>(const QByteArray &, const QByteArray &)>
ImapProxy::accountFinder(const store::AccountList *accounts, const check::MailBoxList *mailboxes)
{
    return [accounts, mailboxes](const QByteArray &host, const QByteArray &login) {
        std::optional<ImapAccountMatch> result;
        auto lookUp = [&] { result = findAccount(*accounts, mailboxes, host, login); };
        // A blocking queued call to the current thread would wait for itself forever, so the owner
        // thread looks up directly.
        if (QThread::currentThread() == accounts->thread())
            lookUp();
        else
            QMetaObject::invokeMethod(const_cast<store::AccountList *>(accounts), lookUp,
                                      Qt::BlockingQueuedConnection);
        return result;
    };
}

} // namespace qv::proxy
