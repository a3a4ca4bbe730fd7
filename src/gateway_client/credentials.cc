/*
 * Turns the raw cloud settings into credentials that later code can use without checking them
 * again. The address is trimmed, stripped of trailing slashes and checked in full before the token
 * is looked at, so when both are bad the address error is the one reported. Both values are
 * handled as views into local strings and copied only into the result.
 */
#include "gateway_client/credentials.h"

#include <stdexcept>
#include <string_view>

#include "common/ascii_text.h"
#include "common/json_members.h"
#include "network/url_parts.h"

namespace kelvo::gateway_client {
namespace {

constexpr const char* kBadUrl = "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。";
constexpr const char* kNoToken = "请登录云端识别服务。";

// A text member, "" when absent or null; any other type is unusable.
std::optional<std::string> text_member(const Json& config, const char* name) {
  const Json* value = member(config, name);
  // A missing setting is not an error here: it becomes an empty string, which the later checks
  // turn down with the same message as a malformed one.
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_local_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

bool acceptable_base(std::string_view base) {
  std::optional<network::UrlParts> parts = network::split_url(base);
  if (!parts) return false;
  // Plain http would carry the token unencrypted over a network, so it is accepted for loopback
  // names alone.
  bool scheme_ok = parts->scheme == "https" || (parts->scheme == "http" && is_local_host(parts->host));
  return scheme_ok && !parts->host.empty() && parts->username.value_or("").empty() &&
         parts->password.value_or("").empty() && (parts->path.empty() || parts->path == "/") &&
         parts->query.value_or("").empty() && parts->fragment.value_or("").empty();
}

// Expects trimmed text: a space left inside fails the character test, and the length limits are
// inclusive, so 20 and 200 both pass.
bool acceptable_token(std::string_view token) {
  if (token.size() < 20 || token.size() > 200) return false;
  for (char c : token) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

Credentials credentials(const Json& config) {
  std::optional<std::string> url = text_member(config, "serviceUrl");
  if (!url) throw std::runtime_error(kBadUrl);
  std::string_view base = trim_ascii(*url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!acceptable_base(base)) throw std::runtime_error(kBadUrl);

  std::optional<std::string> key = text_member(config, "key");
  if (!key) throw std::runtime_error(kNoToken);
  std::string_view token = trim_ascii(*key);
  if (!acceptable_token(token)) throw std::runtime_error(kNoToken);
  return {std::string(base), std::string(token)};
}

}  // namespace kelvo::gateway_client
