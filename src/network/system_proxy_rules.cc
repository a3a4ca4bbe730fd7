/*
 * Holds the text rules that turn platform proxy settings into a protocol map and an exception
 * list, and that test a host against those exceptions. The parsers share a splitter and add a
 * scheme to addresses lacking one, so stored addresses carry one. The bypass test picks its rules
 * by the style stored in the settings and relies on the glob matcher for patterns. Nothing here
 * keeps state between calls.
 */
#include <cctype>

#include "common/ascii_text.h"
#include "network/system_proxy.h"

namespace kelvo::network {
namespace {

// Empty pieces are kept, and even empty text gives one item; callers drop what they cannot use.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    items.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return items;
    start = at + 1;
  }
}

bool has_scheme(std::string_view address) {
  std::size_t marker = address.find("://");
  if (marker == std::string_view::npos || marker == 0) return false;
  for (char c : address.substr(0, marker)) {
    if (c == '/' || c == ':') return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> parse_windows_proxy_server(std::string_view value) {
  std::map<std::string, std::string> proxies;
  value = trim_ascii(value);
  if (value.empty()) return proxies;
  if (value.find('=') == std::string_view::npos && value.find(';') == std::string_view::npos) {
    std::string address = has_scheme(value) ? std::string(value) : "http://" + std::string(value);
    proxies["http"] = proxies["https"] = proxies["ftp"] = address;
    return proxies;
  }
  for (std::string_view pair : split(value, ';')) {
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string protocol = lower_ascii(trim_ascii(pair.substr(0, equals)));
    std::string address(trim_ascii(pair.substr(equals + 1)));
    if (protocol.empty() || address.empty()) continue;
    if (!has_scheme(address)) address = (protocol == "socks" ? "socks://" : "http://") + address;
    proxies[protocol] = address;
  }
  if (auto socks = proxies.find("socks"); socks != proxies.end()) {
    std::string address = socks->second;
    if (address.starts_with("socks://")) address = "socks4://" + address.substr(8);
    for (const char* protocol : {"http", "https"}) {
      if (proxies[protocol].empty()) proxies[protocol] = address;
    }
  }
  return proxies;
}

std::vector<std::string> parse_windows_proxy_override(std::string_view value) {
  std::vector<std::string> patterns;
  for (std::string_view item : split(value, ';')) {
    if (std::string_view pattern = trim_ascii(item); !pattern.empty()) patterns.emplace_back(pattern);
  }
  return patterns;
}

std::map<std::string, std::string> macos_proxy_map(bool https_enabled, std::string_view host, int port) {
  std::map<std::string, std::string> proxies;
  if (!https_enabled || host.empty()) return proxies;
  // The scheme describes how the proxy itself is spoken to, so it is http even though the entry
  // serves https traffic.
  std::string address = "http://" + std::string(host);
  if (port > 0) address += ":" + std::to_string(port);
  proxies["https"] = address;
  return proxies;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes in one more character and matching restarts after it. For
      // "*.lan" against "a.b.lan", the first dot fails at "b", and the retries reach the second
      // dot, where the rest fits. Earlier stars need no revisiting.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only trailing stars may remain, as they match nothing; other leftover pattern means the text
  // was too short.
  return p == pattern.size();
}

bool system_bypass(const SystemProxySettings& settings, std::string_view host) {
  bool simple_name = host.find('.') == std::string_view::npos;
  switch (settings.bypass_style) {
    case BypassStyle::kNone:
      return false;
    case BypassStyle::kWindows:
      for (const std::string& pattern : settings.exceptions) {
        // "<local>" is a keyword, so it is compared before globbing and matches a name such as
        // "printer".
        if (pattern == "<local>" ? simple_name : glob_match(pattern, host)) return true;
      }
      return false;
    case BypassStyle::kMacos:
      if (settings.exclude_simple_hostnames && simple_name) return true;
      for (const std::string& pattern : settings.exceptions) {
        if (glob_match(pattern, host)) return true;
      }
      return false;
  }
  return false;
}

}  // namespace kelvo::network
