// The Host test that keeps pages of other sites from reading the service
// through a name that resolves to the loopback address (DNS rebinding).
#pragma once

#include <cstdint>

#include "http/http_types.h"

namespace kelvo::http {

inline constexpr const char* kForeignHost = "无效主机（只接受 127.0.0.1、localhost 或 [::1]）";

// True when the request carries no Host header (or an empty one), or when
// every Host header names 127.0.0.1, localhost or [::1] (any letter case),
// with `port` or without a port. A port-less name is what a client sends
// for its scheme's default port; a browser reaching this socket under a
// rebound foreign name always sends that name, so only the name matters
// there.
bool host_allowed(const Request& request, std::uint16_t port);

}  // namespace kelvo::http
