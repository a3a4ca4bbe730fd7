// Parsing one request line: JSON with a bound on nesting depth.
//
// Kept local to the helper for now; a shared depth-limited reader for
// common/ can replace it, with the same bound and failure wording.
#pragma once

#include <string_view>

#include "common/json.h"

namespace kelvo::overlay {

// Deeper nesting than any request needs; refused before a value is built.
inline constexpr int kMaxRequestDepth = 64;

// The JSON value of `line`. Throws std::runtime_error with the reader's
// description of the fault for text that is not JSON (invalid UTF-8
// included) or nests deeper than kMaxRequestDepth.
Json parse_request_line(std::string_view line);

}  // namespace kelvo::overlay
