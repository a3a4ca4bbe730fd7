// The outcomes of one HTTPS exchange: the answer, the classified failure
// that users see, and the caller's cancellation.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::network {

// Header fields in the order they arrived; a field that came several times
// holds its values joined with ", " under the spelling of its first line.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Value of `name` (letter case ignored), or nullopt.
std::optional<std::string> header_value(const HeaderFields& fields, std::string_view name);

struct NetworkResponse {
  int status = 0;
  HeaderFields headers;
  std::string body;  // as received: never decoded, at most the read limit

  std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
};

// A transport failure with a message a user can act on. The message names
// the host and never a path, query, header value, proxy address, credential
// or the text of the underlying failure.
class NetworkError : public std::runtime_error {
 public:
  NetworkError(const std::string& message, std::string host, std::string stage, bool proxy,
               bool request_may_have_started)
      : std::runtime_error(message),
        host_(std::move(host)),
        stage_(std::move(stage)),
        proxy_(proxy),
        request_may_have_started_(request_may_have_started) {}

  const std::string& host() const { return host_; }
  const std::string& stage() const { return stage_; }
  bool proxy() const { return proxy_; }
  // False only when no byte of the request can have reached the server.
  bool request_may_have_started() const { return request_may_have_started_; }

 private:
  std::string host_;
  std::string stage_;
  bool proxy_;
  bool request_may_have_started_;
};

// The caller's cancel predicate answered true. Carries no message of its
// own; callers turn it into their own cancellation.
class NetworkCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// The answer's body went past the read limit. The exchange was stopped at
// limit + 1 bytes, so nothing larger was ever buffered.
class ResponseTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelvo::network
