// The request line and header lines of one HTTP request head.
#pragma once

#include <string_view>

#include "http/http_types.h"

namespace kelvo::http {

// Fills method, target, path and headers from `head` (the bytes up to and
// including the blank line). Header lines without a colon are skipped.
// False when the request line is not "METHOD TARGET HTTP/...".
bool parse_request_head(std::string_view head, Request& request);

}  // namespace kelvo::http
