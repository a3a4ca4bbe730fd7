/*
 * Decides whether a request to a host goes direct or through a proxy, and builds that proxy's URL
 * and credentials header. The environment block becomes a map of proxy entries, which is combined
 * with the system settings into one set of sources. Bypass rules are applied first, then a
 * candidate address is picked and parsed. The sources are gathered separately from the decision,
 * so the decision depends only on its arguments. An unusable proxy address raises an error and
 * does not fall back to a direct connection.
 */
#include "network/proxy_choice.h"

#include <cctype>

#include "common/ascii_text.h"
#include "network/url_parts.h"

#if defined(__APPLE__)
#include <crt_externs.h>
// On macOS a shared library cannot link to environ directly, so the pointer comes from this
// accessor.
static char** process_environment() { return *_NSGetEnviron(); }
#elif defined(_WIN32)
#include <stdlib.h>
static char** process_environment() { return _environ; }
#else
extern char** environ;
static char** process_environment() { return environ; }
#endif

namespace kelvo::network {
namespace {

constexpr const char* kProxyStage = "代理配置";
constexpr const char* kInvalidProxy = "系统或环境中的代理地址无效，请检查 HTTPS 代理设置。";

// The host named in the error is the destination server, not the proxy. Choosing a proxy precedes
// any sending, hence the fixed false for the started flag.
[[noreturn]] void fail(std::string_view host, const std::string& message) {
  throw NetworkError(message, std::string(host), kProxyStage, /*proxy=*/true, /*request_may_have_started=*/false);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each group of three bytes forms a 24-bit number cut into four 6-bit indexes: "a:b" is
  // 0x613A62, giving 24, 19, 41, 34 and so "YTpi". Writing the test as i + 2 < size avoids the
  // unsigned wrap that size - 2 would have on short input.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One or two bytes remain; the missing low bits stay zero and "=" pads to four characters, so
  // "a:" gives "YTo=" and "a" gives "YQ==".
  if (std::size_t left = bytes.size() - i; left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], left == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// UTF-8 text re-encoded as Latin-1; nullopt when it is not valid UTF-8 or
// holds a character above U+00FF, which Basic credentials cannot carry.
std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Only two-byte sequences can encode U+0080 to U+00FF, so longer ones, stray continuation
    // bytes and a lead byte at the end of the text all fail here.
    if ((lead & 0xE0) != 0xC0 || i + 1 >= text.size()) return std::nullopt;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    unsigned code = ((lead & 0x1F) << 6) | (next & 0x3F);
    // For "é", bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, which fits one byte. A code below 0x80 is
    // an overlong form, such as C0 80, and is refused.
    if (code < 0x80 || code > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(code));
    i += 2;
  }
  return out;
}

// "检测到 socks5 代理；…": the scheme cut to ASCII letters and digits, 16 at most.
std::string unsupported_scheme_message(std::string_view scheme) {
  std::string shown;
  for (char c : scheme) {
    // Filtering and the length cap keep arbitrary text from the configured address out of the
    // message.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80 && shown.size() < 16) {
      shown.push_back(c);
    }
  }
  return "检测到 " + shown + " 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。";
}

// The entry specific to https wins over the general one. An empty value counts as absent, so the
// search goes on to "all".
std::string candidate_of(const std::map<std::string, std::string>& proxies) {
  for (const char* key : {"https", "all"}) {
    if (auto it = proxies.find(key); it != proxies.end() && !it->second.empty()) return it->second;
  }
  return {};
}

// The exceptions come from the same place as the proxies: once the environment holds any proxy
// entry, even just "no", only its own list is consulted here.
bool platform_bypass(std::string_view host, const ProxySources& sources) {
  if (!sources.environment.empty()) {
    auto no = sources.environment.find("no");
    return no != sources.environment.end() && no_proxy_bypass(no->second, host);
  }
  return system_bypass(sources.system, host);
}

ProxyChoice parse_candidate(std::string_view host, std::string candidate) {
  if (candidate.find("://") == std::string::npos) candidate = "http://" + candidate;
  std::optional<UrlParts> parts = split_url(candidate);
  if (!parts) fail(host, kInvalidProxy);
  if (parts->scheme != "http" && parts->scheme != "https") fail(host, unsupported_scheme_message(parts->scheme));
  // A proxy address is only scheme, authority and an optional lone "/"; anything further is
  // treated as a configuration mistake.
  if (parts->host.empty() || parts->query || parts->fragment || (!parts->path.empty() && parts->path != "/")) {
    fail(host, kInvalidProxy);
  }
  ProxyChoice choice;
  // The URL is rebuilt from its parts so that user name and password stay out of it; they travel
  // only in the header below. A host containing ":" is an IPv6 literal and needs brackets to keep
  // its colons apart from the port.
  choice.url = parts->scheme + "://";
  choice.url += parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  if (parts->port) choice.url += ":" + std::to_string(*parts->port);
  if (parts->username) {
    // Percent escapes are undone before encoding, since the header carries the real characters. A
    // missing password still leaves the colon, as in "user:".
    std::optional<std::string> credentials =
        utf8_to_latin1(percent_decode(*parts->username) + ":" + percent_decode(parts->password.value_or("")));
    if (!credentials) fail(host, kInvalidProxy);
    choice.headers.emplace_back("Proxy-Authorization", "Basic " + base64(*credentials));
  }
  return choice;
}

}  // namespace

std::map<std::string, std::string> environment_proxies(const std::vector<std::string>& environ_entries) {
  std::map<std::string, std::string> proxies;
  // Both passes share this filter. The size test must come first, because size - 6 would wrap on a
  // shorter name. Only the first "=" separates, so a value may contain more of them.
  auto each_proxy_variable = [&](auto&& visit) {
    for (const std::string& entry : environ_entries) {
      std::size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      std::string_view name(entry.data(), equals);
      if (name.size() < 6 || lower_ascii(name.substr(name.size() - 6)) != "_proxy") continue;
      visit(name, std::string_view(entry).substr(equals + 1));
    }
  };
  // The first pass takes every spelling and the second lets lower-case names override, which makes
  // the result independent of their order in the block. With HTTPS_PROXY=a and an empty
  // https_proxy, the second pass erases "https".
  each_proxy_variable([&](std::string_view name, std::string_view value) {
    proxies[lower_ascii(name.substr(0, name.size() - 6))] = std::string(value);
  });
  each_proxy_variable([&](std::string_view name, std::string_view value) {
    if (name != lower_ascii(name)) return;
    std::string key(name.substr(0, name.size() - 6));
    if (value.empty()) {
      proxies.erase(key);
    } else {
      proxies[key] = std::string(value);
    }
  });
  return proxies;
}

bool no_proxy_bypass(std::string_view no_proxy, std::string_view host) {
  if (no_proxy == "*") return true;
  std::string host_lower = lower_ascii(host);
  std::size_t start = 0;
  // The bound includes size itself: after a trailing comma start equals size, where substr still
  // yields a valid empty item.
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    std::string_view item = trim_ascii(no_proxy.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    while (item.starts_with('.')) item.remove_prefix(1);
    if (!item.empty()) {
      std::string name = lower_ascii(item);
      // The added dot keeps matches on label boundaries: "example.com" covers "api.example.com"
      // but not "notexample.com".
      if (host_lower == name || host_lower.ends_with("." + name)) return true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

std::optional<ProxyChoice> choose_proxy(std::string_view host, const ProxySources& sources) {
  if (platform_bypass(host, sources)) return std::nullopt;
  const auto& proxies = sources.environment.empty() ? sources.system.proxies : sources.environment;
  std::string candidate = candidate_of(proxies);
  // Reached when the environment has entries but none for "https" or "all", for example only
  // http_proxy. The system exceptions must be checked here, since the first bypass test looked
  // only at the environment's list.
  if (candidate.empty() && sources.system_fallback && !sources.environment.empty()) {
    if (system_bypass(sources.system, host)) return std::nullopt;
    candidate = candidate_of(sources.system.proxies);
  }
  if (candidate.empty()) return std::nullopt;
  return parse_candidate(host, std::move(candidate));
}

std::optional<ProxyChoice> selected_proxy(std::string_view host) {
  std::vector<std::string> entries;
  for (char** entry = process_environment(); entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  ProxySources sources;
  sources.environment = environment_proxies(entries);
  sources.system_fallback = system_proxy_fallback_applies();
  // The system settings matter only when the environment names no proxy,
  // or on the platform that falls back to them.
  if (sources.environment.empty() || sources.system_fallback) sources.system = read_system_proxy_settings();
  return choose_proxy(host, sources);
}

}  // namespace kelvo::network
