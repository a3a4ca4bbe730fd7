// An HTTP/1.0 server on one address with one request per connection, each
// connection accepted and served by one thread of a pool (connection_pool.h). The head
// and the body are read within bounded times, and the connections served at
// once are bounded by the open-file limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http_types.h"

namespace kelvo::http {

class HttpServer {
 public:
  // Binds and listens; throws std::runtime_error with the system's text when
  // the port cannot be bound.
  HttpServer(const std::string& address, std::uint16_t port, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

  // Connections are accepted and served by the threads of a pool from
  // construction on; the calling thread joins them and never returns.
  [[noreturn]] void serve_forever();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::http
