/*
 * Checks which proxy, if any, is chosen for a target host, and which proxy settings are refused.
 * Candidates come from environment entries, Windows proxy strings or macOS values; the choice
 * tests put them into a ProxySources and hand it to choose_proxy. choice_text folds the outcome
 * into one string, so a table row can compare the URL and its headers at once. A refused candidate
 * surfaces as a NetworkError, so the refusal tests call choose_proxy themselves and examine the
 * exception. The parsers and matchers that feed the choice also have tests of their own.
 */
#include <gtest/gtest.h>

#include "network/proxy_choice.h"
#include "network/system_proxy.h"

namespace kelvo::network {
namespace {

// Shared by malformed addresses and by credentials that cannot be encoded. The tests compare it
// with what() as a whole, so a change of wording must be made here too.
constexpr const char* kInvalid = "系统或环境中的代理地址无效，请检查 HTTPS 代理设置。";

// Fills in the environment side only, so the system settings offer no candidate in tests that use
// it.
ProxySources from_env(const std::vector<std::string>& entries) {
  ProxySources sources;
  sources.environment = environment_proxies(entries);
  return sources;
}

// Each header follows the URL as " | name: value". A proxy without credentials therefore gives the
// bare URL, and an unexpected header fails the comparison too. A NetworkError from choose_proxy
// passes through.
std::string choice_text(std::string_view host, const ProxySources& sources) {
  std::optional<ProxyChoice> choice = choose_proxy(host, sources);
  if (!choice) return "direct";
  std::string text = choice->url;
  for (const auto& [name, value] : choice->headers) text += " | " + name + ": " + value;
  return text;
}

// The keys are the variable names in lower case without "_proxy": Http_Proxy becomes "http" and
// NO_PROXY becomes "no". An empty all_proxy does more than add nothing: it also cancels the value
// given by ALL_PROXY.
TEST(EnvironmentProxies, LowerCaseWinsAndEmptyLowerCaseRemoves) {
  auto proxies = environment_proxies({"HTTPS_PROXY=http://upper:1", "https_proxy=http://lower:2",
                                      "ALL_PROXY=http://all:3", "all_proxy=", "Http_Proxy=http://mixed:4",
                                      "PATH=/bin", "NO_PROXY=example.com"});
  EXPECT_EQ(proxies.at("https"), "http://lower:2");
  EXPECT_FALSE(proxies.count("all"));
  EXPECT_EQ(proxies.at("http"), "http://mixed:4");
  EXPECT_EQ(proxies.at("no"), "example.com");
  // PATH lacks the "_proxy" ending, so it leaves no entry.
  EXPECT_FALSE(proxies.count("path"));
}

// A name matches itself and its subdomains, with the match starting at a dot: "badexample.com"
// ends in "example.com" but has no dot before it, so it is not bypassed. Case, surrounding blanks
// and leading dots don't count, and an empty item between commas does not stop later names from
// being tried.
TEST(NoProxy, NamesAndWildcard) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypassed;
  } cases[] = {
      {"*", "anything.example", true},
      {".example.com", "api.example.com", true},
      {"..example.com", "example.com", true},
      {" Example.COM , other", "API.example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.net", false},
      {"a.com,,b.com", "x.b.com", true},
      {"", "example.com", false},
      {"*.example.com", "api.example.com", false},  // no globs in no_proxy
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_proxy_bypass(c.no_proxy, c.host), c.bypassed) << c.no_proxy << " / " << c.host;
  }
}

TEST(ChooseProxy, Table) {
  struct Case {
    std::vector<std::string> env;
    const char* host;
    const char* expected;
  } cases[] = {
      {{}, "api.example.com", "direct"},
      {{"https_proxy=127.0.0.1:3128"}, "api.example.com", "http://127.0.0.1:3128"},
      {{"HTTPS_PROXY=http://Proxy.Example:8080/"}, "api.example.com", "http://proxy.example:8080"},
      {{"all_proxy=https://proxy:443"}, "api.example.com", "https://proxy:443"},
      {{"https_proxy=", "ALL_PROXY=http://all:1"}, "h", "http://all:1"},
      {{"http_proxy=http://only-http:1"}, "h", "direct"},
      {{"https_proxy=http://[::1]:3128"}, "h", "http://[::1]:3128"},
      {{"https_proxy=http://[FE80::1]"}, "h", "http://[fe80::1]"},
      {{"https_proxy=http://p:1", "no_proxy=.example.com"}, "api.example.com", "direct"},
      {{"https_proxy=http://p:1", "NO_PROXY=*"}, "api.example.com", "direct"},
      {{"https_proxy=http://p:1", "no_proxy=example.com"}, "example.org", "http://p:1"},
      {{"https_proxy=http://user:pa%40ss@p:1"}, "h", "http://p:1 | Proxy-Authorization: Basic dXNlcjpwYUBzcw=="},
      {{"https_proxy=http://user@p:1"}, "h", "http://p:1 | Proxy-Authorization: Basic dXNlcjo="},
      {{"https_proxy=http://@p:1"}, "h", "http://p:1 | Proxy-Authorization: Basic Og=="},
      // "é" percent-encoded as UTF-8 travels as the one Latin-1 byte 0xE9.
      {{"https_proxy=http://%C3%A9:x@p:1"}, "h", "http://p:1 | Proxy-Authorization: Basic 6Tp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choice_text(c.host, from_env(c.env)), c.expected) << c.env.front();
  }
}

// A proxy address may hold no path, query or fragment, and needs a host and a numeric port of at
// most 65535. Other schemes are named in the message, cut to 16 characters: the 21 letters
// "abcdefghijklmnopqrstu" appear as "abcdefghijklmnop".
TEST(ChooseProxy, RefusedCandidates) {
  struct Case {
    const char* proxy;
    const char* message;
  } cases[] = {
      {"http://proxy:8080/proxy.pac", kInvalid},
      {"http://proxy:8080?x=1", kInvalid},
      {"http://proxy:8080#frag", kInvalid},
      {"http://proxy:99999", kInvalid},
      {"http://proxy:port", kInvalid},
      {"http://:8080", kInvalid},
      {"socks5://127.0.0.1:1080", "检测到 socks5 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。"},
      {"socks5h://127.0.0.1:1080", "检测到 socks5h 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。"},
      {"abcdefghijklmnopqrstu://p:1", "检测到 abcdefghijklmnop 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。"},
      // A character outside Latin-1 cannot travel in Basic credentials;
      // the failure never shows them.
      {"http://%E4%B8%AD:secret@p:1", kInvalid},
  };
  for (const Case& c : cases) {
    try {
      choose_proxy("api.example.com", from_env({std::string("https_proxy=") + c.proxy}));
      // Reached only when nothing was thrown. ADD_FAILURE does not return, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted " << c.proxy;
    } catch (const NetworkError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.proxy;
      // The error carries the host that was to be reached, not the proxy's own.
      EXPECT_EQ(error.host(), "api.example.com");
      EXPECT_EQ(error.stage(), "代理配置");
      EXPECT_TRUE(error.proxy());
      // The refusal comes while the proxy is being chosen, before a request exists.
      EXPECT_FALSE(error.request_may_have_started());
    }
  }
}

TEST(ChooseProxy, SystemSettingsWhenEnvironmentIsEmpty) {
  ProxySources sources;
  sources.system.proxies = parse_windows_proxy_server("sysproxy:8888");
  sources.system.bypass_style = BypassStyle::kWindows;
  sources.system.exceptions = parse_windows_proxy_override("<local>;*.corp.example;10.0.0.?");
  EXPECT_EQ(choice_text("api.example.com", sources), "http://sysproxy:8888");
  EXPECT_EQ(choice_text("intranet", sources), "direct");
  EXPECT_EQ(choice_text("WIKI.Corp.Example", sources), "direct");
  EXPECT_EQ(choice_text("10.0.0.7", sources), "direct");
  EXPECT_EQ(choice_text("10.0.0.77", sources), "http://sysproxy:8888");

  // Any environment entry hides the system settings, bypass list included.
  sources.environment = environment_proxies({"no_proxy=other.example"});
  EXPECT_EQ(choice_text("intranet", sources), "direct");  // no candidate at all
  sources.environment = environment_proxies({"https_proxy=http://env:1"});
  // "<local>" would have sent "intranet" direct, so getting the environment's proxy shows that the
  // Windows exceptions no longer apply.
  EXPECT_EQ(choice_text("intranet", sources), "http://env:1");
}

// The environment holds an entry, but none that serves https. With system_fallback set, the
// system's https entry fills that gap and brings its own exceptions along.
TEST(ChooseProxy, WindowsFallsBackToRegistryForHttps) {
  ProxySources sources;
  sources.environment = environment_proxies({"http_proxy=http://env-http:1"});
  sources.system.proxies = parse_windows_proxy_server("http=h:1;https=secure:2");
  sources.system.bypass_style = BypassStyle::kWindows;
  sources.system.exceptions = {"*.local.example"};
  sources.system_fallback = true;
  EXPECT_EQ(choice_text("api.example.com", sources), "http://secure:2");
  EXPECT_EQ(choice_text("box.local.example", sources), "direct");
  // With the flag off, the http_proxy entry alone is enough to hide "secure:2", and no candidate
  // is left.
  sources.system_fallback = false;
  EXPECT_EQ(choice_text("api.example.com", sources), "direct");
}

// A bare address stands for ftp, http and https alike, while the "scheme=address" form yields just
// the schemes it lists. An address that brings its own scheme keeps it.
TEST(WindowsProxyServer, Forms) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_windows_proxy_server("p:80"),
            (Map{{"ftp", "http://p:80"}, {"http", "http://p:80"}, {"https", "http://p:80"}}));
  EXPECT_EQ(parse_windows_proxy_server("http=h:1;https=https://s:2"),
            (Map{{"http", "http://h:1"}, {"https", "https://s:2"}}));
  // A SOCKS entry serves https when none is given, and is then refused by name.
  Map socks = parse_windows_proxy_server("http=h:1;socks=s:1080");
  EXPECT_EQ(socks.at("https"), "socks4://s:1080");
  EXPECT_EQ(socks.at("http"), "http://h:1");
  ProxySources sources;
  sources.system.proxies = socks;
  try {
    choose_proxy("api.example.com", sources);
    ADD_FAILURE();
  } catch (const NetworkError& error) {
    EXPECT_STREQ(error.what(), "检测到 socks4 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。");
  }
  // Blank text gives an empty map, not an entry with an empty host.
  EXPECT_TRUE(parse_windows_proxy_server("  ").empty());
}

// Exceptions are compared without regard to case and may hold globs. "simplehost" matches none of
// them and goes direct because of exclude_simple_hostnames.
TEST(MacosProxy, HttpsProxyAndExceptions) {
  ProxySources sources;
  sources.system.proxies = macos_proxy_map(true, "mac-proxy", 3128);
  sources.system.bypass_style = BypassStyle::kMacos;
  sources.system.exceptions = {"*.local", "169.254/16", "Printer.Example"};
  sources.system.exclude_simple_hostnames = true;
  EXPECT_EQ(choice_text("api.example.com", sources), "http://mac-proxy:3128");
  EXPECT_EQ(choice_text("nas.local", sources), "direct");
  EXPECT_EQ(choice_text("printer.example", sources), "direct");
  EXPECT_EQ(choice_text("simplehost", sources), "direct");
  // The enabled flag decides: a host and port left in the settings of a disabled proxy are
  // ignored.
  EXPECT_TRUE(macos_proxy_map(false, "mac-proxy", 3128).empty());
}

// The pattern must cover the text to its end, so "example.com" does not match "example.com.evil".
// "*" may stand for nothing at all, "?" may not.
TEST(GlobMatch, WholeTextIgnoringCase) {
  EXPECT_TRUE(glob_match("*.Example.com", "a.b.example.COM"));
  EXPECT_FALSE(glob_match("example.com", "example.com.evil"));
  EXPECT_TRUE(glob_match("h?st", "host"));
  EXPECT_FALSE(glob_match("h?st", "hoost"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace kelvo::network
