// One request of kelvo-align: {"op": "<operation>", "args": [...]}.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::align_tool {

// The answer line (without newline) for one request line:
// {"result": ...} or {"error": "..."}. Never throws.
std::string answer(std::string_view request_line);

}  // namespace kelvo::align_tool
