// Parsing one request line: the shared JSON text check with the helper's
// tighter bound, and the reader's own description of a fault as the failed
// answer's text.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace kelvo::overlay {

// Deeper nesting than any request needs; refused before a value is built.
inline constexpr std::size_t kMaxRequestDepth = 64;

// The JSON value of `line`. Throws std::runtime_error with the reader's
// description of the fault for text that is not JSON (invalid UTF-8
// included) or nests deeper than kMaxRequestDepth.
Json parse_request_line(std::string_view line);

}  // namespace kelvo::overlay
