/*
 * Holds the one process-wide transfer counter, created at 0 on first use.
 */
#include "proxy/ProxyDesk.h"

namespace qv::proxy {

std::atomic<int> &ProxyTransfers()
{
    static std::atomic<int> transfers{0};
    return transfers;
}

} // namespace qv::proxy
