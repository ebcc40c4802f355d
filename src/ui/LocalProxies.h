#pragma once

#include "proxy/ImapProxy.h"
#include "proxy/Pop3Proxy.h"

#include <memory>

namespace qv::core {
struct SettingsValues;
}

namespace qv::ui {

class TroubleNotice;

// The desktop program's local POP3 and IMAP filtering proxies: started on
// the ports of the options, each outcome logged and kept in the trouble
// notice; a proxy that could not listen is tried again once its port has
// been changed. User-interface thread only.
class LocalProxies
{
public:
    explicit LocalProxies(TroubleNotice &trouble);
    ~LocalProxies();

    void start(const core::SettingsValues &values, const proxy::Pop3ProxyEnvironment &pop3,
               const proxy::ImapProxyEnvironment &imap);
    // A port chosen in the options after a proxy could not listen.
    void retryFailed(const core::SettingsValues &values);
    void stop();

    proxy::Pop3Proxy *pop3() const { return m_pop3.get(); }
    proxy::ImapProxy *imap() const { return m_imap.get(); }

private:
    TroubleNotice &m_trouble;
    std::unique_ptr<proxy::Pop3Proxy> m_pop3;
    std::unique_ptr<proxy::ImapProxy> m_imap;
    // The ports the proxies were last started on.
    int m_pop3Port = 0;
    int m_imapPort = 0;
};

} // namespace qv::ui
