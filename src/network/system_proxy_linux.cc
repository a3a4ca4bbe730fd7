// Linux has no system-wide proxy setting of its own: the environment's
// variables are the whole configuration.
#if !defined(_WIN32) && !defined(__APPLE__)

#include "network/system_proxy.h"

namespace kelvo::network {

SystemProxySettings read_system_proxy_settings() { return {}; }

bool system_proxy_fallback_applies() { return false; }

}  // namespace kelvo::network

#endif
