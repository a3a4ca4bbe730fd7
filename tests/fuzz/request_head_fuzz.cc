// The HTTP request head parser, on any bytes a client can send before the
// blank line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  kelvo::http::Request request;
  if (kelvo::http::parse_request_head(head, request)) {
    // What the parser hands on never holds more than it was given.
    if (request.method.size() + request.target.size() > size) __builtin_trap();
    if (request.path.size() > request.target.size()) __builtin_trap();
    (void)request.header("Content-Length");
    request.remove_header("If-Modified-Since");
  }
  return 0;
}
