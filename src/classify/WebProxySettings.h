#pragma once

#include "classify/VirusUpdateService.h"

namespace qv::classify {

// The web proxy for the program's own requests: the registry values "proxy"
// and "port" (with "use_proxyauth", "use_proxyuser" and the protected
// "use_proxypwd") when "proxy" exists; otherwise the system's proxy, which on
// this platform is the http_proxy environment variable ("host:port" or a URL).
WebProxy LoadWebProxySettings();

// The update server's host (the registry value "update_host"); empty when
// none is configured.
QString UpdateServerHost();

} // namespace qv::classify
