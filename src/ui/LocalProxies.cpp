/*
 * Runs the POP3 and IMAP proxies and reports how each start went. start() builds both objects and
 * listenReported() tries the port, writes the log and updates the trouble notice. The port tried
 * is remembered even after a failure, which lets retryFailed() tell a changed port from one that
 * has already failed.
 */
#include "ui/LocalProxies.h"

#include "core/SettingsValues.h"
#include "core/TLogSession.h"
#include "ui/TroubleNotice.h"

namespace qv::ui {

namespace {

// Starts a local proxy on `port`, logs the outcome and keeps the trouble
// line in step. Returns the port tried.
template <class Proxy>
int listenReported(Proxy &proxy, const QString &protocol, int port, TroubleNotice &trouble)
{
    const bool up = proxy.start(quint16(port));
    if (up)
        core::logText(protocol + QStringLiteral(" Proxy Server +OK"));
    else
        core::logText(protocol + QStringLiteral(" Proxy Server error: ") + proxy.errorString());
    // Success and failure use the same key, such as "proxy:POP3", so a later success replaces the
    // text of an earlier failure with an empty one.
    trouble.set(QStringLiteral("proxy:") + protocol,
                up ? QString() : TroubleNotice::proxyPortFailure(protocol, port, proxy.errorString()));
    return port;
}

} // namespace

LocalProxies::LocalProxies(TroubleNotice &trouble)
    : m_trouble(trouble)
{
}

LocalProxies::~LocalProxies() = default;

void LocalProxies::start(const core::SettingsValues &values, const proxy::Pop3ProxyEnvironment &pop3,
                         const proxy::ImapProxyEnvironment &imap)
{
    core::logLine("POP3 Proxy Server Startup");
    m_pop3 = std::make_unique<proxy::Pop3Proxy>(pop3);
    m_pop3Port = listenReported(*m_pop3, QStringLiteral("POP3"), values.sePOP3port, m_trouble);

    core::logLine("IMAP Proxy Server Startup");
    m_imap = std::make_unique<proxy::ImapProxy>(imap);
    m_imapPort = listenReported(*m_imap, QStringLiteral("IMAP"), values.seIMAPport, m_trouble);
}

void LocalProxies::retryFailed(const core::SettingsValues &values)
{
    // After a failure on port 110 nothing happens while the option stays 110; a change to 1110
    // causes one new try. A proxy that is already listening is left on its port.
    if (m_pop3 && !m_pop3->isListening() && values.sePOP3port != m_pop3Port)
        m_pop3Port = listenReported(*m_pop3, QStringLiteral("POP3"), values.sePOP3port, m_trouble);
    if (m_imap && !m_imap->isListening() && values.seIMAPport != m_imapPort)
        m_imapPort = listenReported(*m_imap, QStringLiteral("IMAP"), values.seIMAPport, m_trouble);
}

void LocalProxies::stop()
{
    // Shutdown is logged only for a proxy that was listening. Both objects are then dropped, so
    // pop3() and imap() return null and retryFailed() does nothing until the next start().
    if (m_pop3 && m_pop3->isListening()) {
        m_pop3->stop();
        core::logLine("POP3 Proxy Server Shutdown");
    }
    if (m_imap && m_imap->isListening()) {
        m_imap->stop();
        core::logLine("IMAP Proxy Server Shutdown");
    }
    m_pop3.reset();
    m_imap.reset();
}

} // namespace qv::ui
