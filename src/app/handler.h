// The studio request handler: the route index, the Origin test, request
// bodies, and the cache rules for HTML documents. Writes no log lines.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "http/handler.h"

namespace kelvo::app {

// Largest accepted request body is one byte below 64 MiB.
inline constexpr long long kMaxBodyBytes = 67108864;
inline constexpr const char* kBodyTooLarge = "工程过大（上限 64 MB）";

class Handler : public http::Handler {
 public:
  Handler(http::Connection& connection, App& app);
  // Gives the memory of a large body back to the system.
  ~Handler() override;

  // The parsed request body; throws with the size message unless
  // 0 < Content-Length < 64 MiB, and on malformed JSON. Its bytes count
  // against App::body_budget until the handler goes: it waits for room
  // first, and throws ServiceBusy when none came in time.
  Json read_json();
  // The same body as its text, with the same checks and budget.
  std::string read_body_text();
  // The body as it came, of at most `limit` bytes (an empty one when there
  // is none), in the same budget; throws BodyOverLimit with `too_large`
  // beyond, before reading any of it.
  std::string read_raw_body(std::size_t limit, const char* too_large);

  // True when the request path is "/" or ends with ".html".
  bool is_document();

 protected:
  void do_get() override;
  void do_head() override;
  void do_post() override;
  http::Headers closing_headers() override;

 private:
  void dispatch_get();
  void dispatch_post();
  bool origin_allowed();
  // Content-Length as a number, "0" when absent; throws when it is none.
  long long content_length();
  // Reads `size` body bytes once the budget has room for them.
  std::string read_body_of(std::size_t size);

  App& app_;
  std::optional<http::BodyBudget::Reservation> body_bytes_;
};

// No room came in the body budget in time; answered 503.
class ServiceBusy : public std::runtime_error {
 public:
  ServiceBusy() : std::runtime_error("服务正忙于处理其他大请求，请稍后再试") {}
};

// A body larger than its route takes; answered 413.
class BodyOverLimit : public std::runtime_error {
 public:
  explicit BodyOverLimit(const char* message) : std::runtime_error(message) {}
};

// The status object of GET /api/status.
Json status_object();

}  // namespace kelvo::app
