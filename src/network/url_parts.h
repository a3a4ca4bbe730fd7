// Splitting of absolute URLs into their parts, with the conventions of the
// common URL splitters: scheme and host name lower-cased, IPv6 host names
// without their brackets, a user part only when an "@" is present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::network {

struct UrlParts {
  std::string scheme;                   // lower case; empty when none
  std::optional<std::string> username;  // present when the authority has an "@"
  std::optional<std::string> password;  // present when the user part has a ":"
  std::string host;                     // lower case, IPv6 without brackets; may be empty
  std::optional<std::uint16_t> port;    // none when absent or empty
  std::string path;
  std::optional<std::string> query;     // present when a "?" came (even with nothing after it)
  std::optional<std::string> fragment;  // present when a "#" came
};

// Nullopt when the URL cannot be split: a port that is not a decimal number
// from 0 to 65535, an unclosed IPv6 bracket, or a space or control
// character anywhere.
std::optional<UrlParts> split_url(std::string_view url);

}  // namespace kelvo::network
