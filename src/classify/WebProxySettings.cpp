/*
 * Builds the proxy and the host name that a VirusUpdateService needs from the registry, falling
 * back to http_proxy only when no "proxy" value is stored.
 */
#include "classify/WebProxySettings.h"

#include "core/Registry.h"
#include "store/PasswordVault.h"

#include <QUrl>

namespace qv::classify {

WebProxy LoadWebProxySettings()
{
    WebProxy proxy;
    const core::Registry registry;
    if (registry.contains(QStringLiteral("proxy"))) {
        proxy.host = registry.value(QStringLiteral("proxy")).toString();
        proxy.port = static_cast<quint16>(registry.value(QStringLiteral("port")).toUInt());
        proxy.authenticate = registry.value(QStringLiteral("use_proxyauth")).toBool();
        proxy.user = registry.value(QStringLiteral("use_proxyuser")).toString();
        const QByteArray sealed = QByteArray::fromBase64(
            registry.value(QStringLiteral("use_proxypwd")).toString().toLatin1());
        // A password that cannot be opened stays empty, while the host and user name are kept.
        if (const auto password = store::PasswordVault::open(sealed, store::PasswordVault::Kind::Password))
            proxy.password = QString::fromUtf8(*password);
        // A missing "use_proxy" counts as on. When it is off, the empty host means a direct
        // connection and http_proxy is not consulted.
        if (!registry.value(QStringLiteral("use_proxy"), true).toBool())
            proxy.host.clear();
        return proxy;
    }
    const QString system = qEnvironmentVariable("http_proxy");
    if (system.isEmpty())
        return proxy;
    // "host:3128" gets a scheme so that it parses as host and port; "host" alone gets port 80
    // below.
    const QUrl url = QUrl::fromUserInput(system.contains(QStringLiteral("://")) ? system
                                                                               : QStringLiteral("http://") + system);
    proxy.host = url.host();
    proxy.port = static_cast<quint16>(url.port(80));
    if (!url.userName().isEmpty()) {
        proxy.authenticate = true;
        proxy.user = url.userName();
        proxy.password = url.password();
    }
    return proxy;
}

QString UpdateServerHost()
{
    return core::Registry().value(QStringLiteral("update_host")).toString();
}

} // namespace qv::classify
