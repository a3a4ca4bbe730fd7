/*
 * Splits a URL by cutting pieces off a shrinking view: the scheme from the front, the fragment and
 * then the query from the back, and the authority after "//". Whatever remains is the path. Text
 * is copied without percent-decoding, and a failure in the authority or its port rejects the whole
 * URL.
 */
#include "network/url_parts.h"

#include <cctype>

#include "common/ascii_text.h"

namespace kelvo::network {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme ends at the first ":" when everything before it is a valid
// scheme name (a letter first).
std::size_t scheme_length(std::string_view url) {
  // No "//" is required after the colon, so "localhost:8080" yields scheme "localhost" and path
  // "8080".
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return 0;
  }
  return colon;
}

// The outer optional tells whether the text is valid, the inner whether a port was given: empty
// text succeeds with no port, while "80a" fails.
std::optional<std::optional<std::uint16_t>> parse_port(std::string_view text) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  // Five digits keep the value at 99999 or less, so it cannot overflow before the range check.
  // "00080" passes as 80, but "000080" is refused.
  if (text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

bool split_authority(std::string_view authority, UrlParts& parts) {
  std::string_view host_port = authority;
  // The last "@" ends the user part, but the first ":" inside it starts the password:
  // "a@b:c:d@host" gives username "a@b", password "c:d" and host "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    std::size_t colon = user_info.find(':');
    parts.username = std::string(user_info.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = std::string(user_info.substr(colon + 1));
  }
  std::string_view port_text;
  if (!host_port.empty() && host_port.front() == '[') {
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    parts.host = lower_ascii(host_port.substr(1, close - 1));
    std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    if (host_port.find('[') != std::string_view::npos || host_port.find(']') != std::string_view::npos) return false;
    // An IPv6 address without brackets fails here: "::1" leaves an empty host and the port text
    // ":1", which parse_port refuses.
    std::size_t colon = host_port.find(':');
    parts.host = lower_ascii(host_port.substr(0, colon));
    if (colon != std::string_view::npos) port_text = host_port.substr(colon + 1);
  }
  auto port = parse_port(port_text);
  if (!port) return false;
  parts.port = *port;
  return true;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  UrlParts parts;
  std::string_view rest = url;
  if (std::size_t length = scheme_length(url); length > 0) {
    parts.scheme = lower_ascii(url.substr(0, length));
    rest = url.substr(length + 1);
  }
  // The fragment must go before the query is sought, since a "?" after "#" belongs to the
  // fragment: "/a#b?c" has fragment "b?c" and no query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (!split_authority(rest.substr(0, slash), parts)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = std::string(rest);
  return parts;
}

}  // namespace kelvo::network
