// The operating system's proxy settings, and the parsing rules of the
// Windows and macOS forms. The readers are per platform
// (system_proxy_linux.cc, system_proxy_windows.cc, system_proxy_macos.cc);
// the rules are plain text handling and are tested on every platform.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

enum class BypassStyle {
  kNone,
  kWindows,  // ";"-separated globs ("*", "?"), "<local>" = names without a dot
  kMacos,    // exception globs, plus names without a dot when asked
};

// One platform's settings: protocol -> proxy address, and its exceptions.
struct SystemProxySettings {
  std::map<std::string, std::string> proxies;  // "http", "https", "socks", ...
  BypassStyle bypass_style = BypassStyle::kNone;
  std::vector<std::string> exceptions;
  bool exclude_simple_hostnames = false;  // macOS
};

// The current settings of this platform; empty where there are none (Linux),
// and empty when proxies are disabled.
SystemProxySettings read_system_proxy_settings();

// True on the platform whose settings are read again when the environment
// names no proxy for https (Windows).
bool system_proxy_fallback_applies();

// Windows "ProxyServer" value: one address for every protocol, or
// "protocol=address" pairs separated by ";". An address without a scheme is
// an HTTP proxy; a SOCKS entry serves http and https where they are missing.
std::map<std::string, std::string> parse_windows_proxy_server(std::string_view value);

// Windows "ProxyOverride" value split at ";" (entries trimmed, empty ones dropped).
std::vector<std::string> parse_windows_proxy_override(std::string_view value);

// macOS HTTPS proxy (host and port) as a proxy map; empty when disabled or
// without a host.
std::map<std::string, std::string> macos_proxy_map(bool https_enabled, std::string_view host, int port);

// Whether the system exceptions send `host` (no port) direct.
bool system_bypass(const SystemProxySettings& settings, std::string_view host);

// Glob match with "*" and "?", letter case ignored, over the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kelvo::network
