#pragma once

#include "proxy/ImapProxySession.h"
#include "proxy/SessionListener.h"

#include <QHostAddress>

#include <memory>

namespace qv::check {
class MailBoxList;
}
namespace qv::store {
class AccountList;
}

namespace qv::proxy {

// The local IMAP port: a loopback listener that runs one ImapProxySession per
// connection on a thread of its own (SessionListener, with its bounds on the
// number of sessions). Owned and used by one thread, the owner of the account
// list (the user-interface thread or the command line's main thread).
class ImapProxy
{
public:
    explicit ImapProxy(const ImapProxyEnvironment &environment, const SessionLimits &limits = {});
    ~ImapProxy();
    ImapProxy(const ImapProxy &) = delete;
    ImapProxy &operator=(const ImapProxy &) = delete;

    // Listens on `address`:`port` (seIMAPport; 0 picks a free port). False
    // with errorString() when the port cannot be bound.
    bool start(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Ends every session and waits for their threads (see SessionListener::stop).
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    SessionListener &listener() { return *m_listener; }

    // An account lookup for ImapProxyEnvironment over the owner thread's
    // lists: a session's call is carried out in the thread of `accounts`
    // (a blocking queued call, so that thread must run its events), which
    // must also own `mailboxes`. Both must outlive the proxy.
    static std::function<std::optional<ImapAccountMatch>(const QByteArray &, const QByteArray &)>
    accountFinder(const store::AccountList *accounts, const check::MailBoxList *mailboxes);

    // The lookup itself, in the owner thread.
    static std::optional<ImapAccountMatch> findAccount(const store::AccountList &accounts,
                                                       const check::MailBoxList *mailboxes,
                                                       const QByteArray &host, const QByteArray &login);

private:
    ImapProxyEnvironment m_env;
    std::unique_ptr<SessionListener> m_listener;
};

} // namespace qv::proxy
