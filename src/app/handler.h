// The studio request handler: the route index, the Origin test, request
// bodies, and the cache rules for HTML documents. Writes no log lines.
#pragma once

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

  // The parsed request body; throws with the size message unless
  // 0 < Content-Length < 64 MiB, and on malformed JSON.
  Json read_json();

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

  App& app_;
};

// The status object of GET /api/status.
Json status_object();

}  // namespace kelvo::app
