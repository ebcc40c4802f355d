/*
 * Puts a POP3 front on SessionListener: the listener does the accepting and threading, and the
 * factory given to it makes one Pop3ProxySession per connection.
 */
#include "proxy/Pop3Proxy.h"

namespace qv::proxy {

SessionLimits Pop3Proxy::defaultLimits()
{
    SessionLimits limits;
    limits.maxLineBytes = kMaxLineBytes;
    return limits;
}

Pop3Proxy::Pop3Proxy(const Pop3ProxyEnvironment &environment, SessionLimits limits) : m_env(environment)
{
    // The lambda holds its own copy of the environment, not this, so making a session reads no
    // member of the proxy.
    m_listener = std::make_unique<SessionListener>(
        [env = m_env] { return std::make_unique<Pop3ProxySession>(env); }, limits);
    m_listener->setBusyReply("-ERR QUORVEX Too many connections, try again later\r\n");
}

Pop3Proxy::~Pop3Proxy()
{
    stop();
}

bool Pop3Proxy::start(quint16 port, const QHostAddress &address)
{
    return m_listener->listen(address, port);
}

void Pop3Proxy::stop()
{
    // A session thread can be blocked in onOwner() until the owner's thread runs its work, so a
    // wait here without events would deadlock.
    m_listener->stop();
}

bool Pop3Proxy::isListening() const
{
    return m_listener->isListening();
}

quint16 Pop3Proxy::port() const
{
    return m_listener->serverPort();
}

QString Pop3Proxy::errorString() const
{
    return m_listener->errorString();
}

} // namespace qv::proxy
