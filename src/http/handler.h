// The base request handler: static files of the asset root for GET and
// HEAD, the JSON answer, 404 for every POST and 501 for other methods.
// Before any of it, a request whose Host names anything but this machine's
// loopback address is answered 403 (local_host.h).
// A handler lives for one connection.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text_pieces.h"
#include "http/http_types.h"

namespace kelvo::http {

class Handler {
 public:
  Handler(Connection& connection, std::filesystem::path asset_root);
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Answers the connection's request.
  void handle();

  // JSON answer: public_metadata, HTTP spacing, then Content-Type,
  // Content-Length and Cache-Control "no-store".
  void json(int status, const Json& payload);
  // An answer whose JSON text is already written (in the public form).
  void json_text_answer(int status, const std::string& body);
  // The same answer for a text of `length` bytes given in pieces, sent as
  // they come: a large text is never held whole.
  void json_text_answer(int status, std::size_t length, const TextPieces& body);

  // Status line, `headers`, the closing headers, then `body`.
  void send_answer(int status, Headers headers, std::string_view body);

  // Status line, `headers`, the protection headers every answer carries
  // (X-Content-Type-Options; for HTML, no framing by any page) and the
  // closing headers; the body follows through connection().send_data().
  void send_head(int status, Headers headers);

  Connection& connection() { return connection_; }
  Request& request() { return connection_.request(); }

 protected:
  virtual void do_get() { serve_static(/*with_body=*/true); }
  virtual void do_head() { serve_static(/*with_body=*/false); }
  virtual void do_post() { json(404, Json{{"error", "请求不存在"}}); }

  // Headers sent after an answer's own headers, for every answer.
  virtual Headers closing_headers() { return {}; }

  void serve_static(bool with_body);
  void send_error_page(int status, std::string_view explanation);

 private:
  Connection& connection_;
  std::filesystem::path asset_root_;
};

}  // namespace kelvo::http
