#pragma once

#include "proxy/Pop3ProxySession.h"
#include "proxy/SessionListener.h"

#include <QHostAddress>

#include <memory>

namespace qv::proxy {

// The local POP3 port: a loopback listener that runs one Pop3ProxySession
// per connection on a thread of its own (SessionListener, at most
// SessionLimits::maxSessions at a time; a connection beyond that is told
// "-ERR" and closed). Owned and used by one thread, the owner of the
// environment's lists, which must run its events while sessions live.
class Pop3Proxy
{
public:
    // POP3 commands are short (RFC 2449, 4: 255 bytes of arguments); a long
    // password still fits.
    static constexpr qsizetype kMaxLineBytes = 8 * 1024;

    explicit Pop3Proxy(const Pop3ProxyEnvironment &environment, SessionLimits limits = defaultLimits());
    ~Pop3Proxy();
    Pop3Proxy(const Pop3Proxy &) = delete;
    Pop3Proxy &operator=(const Pop3Proxy &) = delete;

    static SessionLimits defaultLimits();

    // Listens on `address`:`port` (sePOP3port; 0 picks a free port). False
    // with errorString() when the port cannot be bound.
    bool start(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Ends every session and waits for their threads, with the owner's
    // events running (see SessionListener::stop).
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    SessionListener &listener() { return *m_listener; }

private:
    Pop3ProxyEnvironment m_env;
    std::unique_ptr<SessionListener> m_listener;
};

} // namespace qv::proxy
