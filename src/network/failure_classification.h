// The rows of the failure table: what went wrong, said to the user, and
// whether the request may already have reached the server.
#pragma once

#include <string>
#include <string_view>

#include "network/network_error.h"

namespace kelvo::network {

enum class FailureKind {
  kProxy,          // proxy unreachable, refused, failed its TLS, or refused the tunnel
  kDns,            // the server's host name did not resolve
  kConnect,        // no connection: refused, unreachable, connect timeout
  kTlsCertificate, // the server's certificate failed verification
  kTls,            // every other TLS failure
  kTimeout,        // a wait for the answer took longer than the limit
  kBroken,         // the connection broke during the exchange
  kOther,
};

// The user-facing reason of a row.
std::string_view failure_reason(FailureKind kind);

// False only for the rows that certainly happened before the request was sent.
bool failure_may_have_started(FailureKind kind);

// stage + "失败：" + host + "（直连|经系统/环境代理）。" + reason.
std::string network_error_message(std::string_view stage, std::string_view host, bool proxy, FailureKind kind);

NetworkError classified_error(FailureKind kind, const std::string& host, const std::string& stage, bool proxy);

}  // namespace kelvo::network
