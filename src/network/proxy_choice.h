// Which proxy an HTTPS request to a host goes through, read afresh from the
// environment and the system settings for every request. The HTTP client
// never reads proxy variables on its own: this choice is the only one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_error.h"
#include "network/system_proxy.h"

namespace kelvo::network {

struct ProxyChoice {
  std::string url;       // "http://host:port" or "https://[v6]:port": scheme, "://", authority
  HeaderFields headers;  // empty, or the one field Proxy-Authorization
};

// The environment's proxy entries: every variable whose name ends in
// "_proxy" (any letter case), keyed by the lower-cased part before it; an
// all-lower-case variable wins over other spellings, and an empty one
// removes the entry. `environ_entries` are "NAME=value" texts.
std::map<std::string, std::string> environment_proxies(const std::vector<std::string>& environ_entries);

// The `no_proxy` rule: "*" bypasses every host; otherwise the host equals a
// listed name or ends with "." and the name (names trimmed, leading dots
// dropped, letter case ignored).
bool no_proxy_bypass(std::string_view no_proxy, std::string_view host);

struct ProxySources {
  std::map<std::string, std::string> environment;  // from environment_proxies
  SystemProxySettings system;
  bool system_fallback = false;  // system_proxy_fallback_applies()
};

// The choice for `host` from the given sources; nullopt means direct.
// Throws NetworkError (stage "代理配置", proxy true, not started).
std::optional<ProxyChoice> choose_proxy(std::string_view host, const ProxySources& sources);

// The same from this process's environment and this platform's settings.
std::optional<ProxyChoice> selected_proxy(std::string_view host);

}  // namespace kelvo::network
