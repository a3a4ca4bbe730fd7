// One HTTP exchange, made exactly once: no retries, no redirects, no
// connection kept for later, the body read undecoded into memory with a hard
// bound. `https_request` is the only road by which the system speaks HTTPS;
// `plain_http_request` serves a gateway running on this machine.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "network/network_error.h"

namespace kelvo::network {

// The largest body an HTTPS answer may have: 32 MiB.
constexpr std::size_t kHttpsBodyLimit = 33554432;

struct HttpsOptions {
  HeaderFields headers;             // sent unchanged
  std::optional<std::string> body;  // none: no body
  // Asked before anything is sent and again when the answer's head has
  // arrived; true raises NetworkCancelled.
  std::function<bool()> cancelled;
  std::string stage = "连接云端";  // the caller's name for the exchange, used in messages
  double timeout = 90;              // seconds; connecting takes at most min(12, timeout)
};

// Sends `method` to an https URL through the proxy that selected_proxy
// chooses. Throws std::runtime_error("云端地址必须是没有用户密码的 HTTPS 地址。")
// for a URL that is not https, has no host or carries a user part;
// std::runtime_error("云端结果过大，请缩短音频片段。") for a body over the limit;
// NetworkCancelled; NetworkError for every network failure.
NetworkResponse https_request(const std::string& url, const std::string& method, const HttpsOptions& options = {});

struct PlainHttpOptions {
  HeaderFields headers;
  std::optional<std::string> body;
  double timeout = 90;  // on connecting and on every wait
  std::size_t body_limit = 8388608;
};

// One HTTP/1.1 exchange with an http URL, direct (never through a proxy).
// Failures are plain std::runtime_error texts (not connected, timed out,
// broken) that never contain the URL; a body over the limit throws
// ResponseTooLarge.
NetworkResponse plain_http_request(const std::string& url, const std::string& method,
                                   const PlainHttpOptions& options = {});

}  // namespace kelvo::network
