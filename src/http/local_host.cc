#include "http/local_host.h"

#include <strings.h>

#include <string>
#include <string_view>

namespace kelvo::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool loopback_name(std::string_view name) {
  return iequals(name, "127.0.0.1") || iequals(name, "localhost") || name == "[::1]";
}

bool loopback_authority(std::string_view host, std::uint16_t port) {
  if (host.empty() || loopback_name(host)) return true;
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  return loopback_name(host.substr(0, colon)) && host.substr(colon + 1) == std::to_string(port);
}

}  // namespace

bool host_allowed(const Request& request, std::uint16_t port) {
  for (const auto& [name, value] : request.headers) {
    if (iequals(name, "Host") && !loopback_authority(value, port)) return false;
  }
  return true;
}

}  // namespace kelvo::http
