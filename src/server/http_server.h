// An HTTP/1.0 server on one address with one background thread per
// connection and one request per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/http_types.h"

namespace kelvo::server {

class HttpServer {
 public:
  // Binds and listens; throws std::runtime_error with the system's text when
  // the port cannot be bound.
  HttpServer(const std::string& address, std::uint16_t port, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

  // Accepts connections until the process ends; each runs `handler` on a
  // detached thread.
  void serve_forever();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::server
