/*
 * Judges a request by its Host headers: each value is matched against the loopback names, with or
 * without a port, and one foreign value refuses the request.
 */
#include "http/local_host.h"

#include <string>
#include <string_view>

#include "common/ascii_text.h"

namespace kelvo::http {
namespace {

bool loopback_name(std::string_view name) {
  return equal_ignoring_ascii_case(name, "127.0.0.1") || equal_ignoring_ascii_case(name, "localhost") || name == "[::1]";
}

bool loopback_authority(std::string_view host, std::uint16_t port) {
  if (host.empty() || loopback_name(host)) return true;
  // The last colon splits "[::1]:8080" into "[::1]" and "8080"; the port is compared as text.
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  return loopback_name(host.substr(0, colon)) && host.substr(colon + 1) == std::to_string(port);
}

}  // namespace

bool host_allowed(const Request& request, std::uint16_t port) {
  for (const auto& [name, value] : request.headers) {
    if (equal_ignoring_ascii_case(name, "Host") && !loopback_authority(value, port)) return false;
  }
  return true;
}

}  // namespace kelvo::http
