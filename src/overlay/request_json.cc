#include "overlay/request_json.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvo::overlay {
namespace {

// The deepest nesting of arrays and objects in `text`, brackets inside
// strings not counted. Malformed text is left to the JSON reader.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kMaxRequestDepth) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parse_request_line(std::string_view line) {
  if (nesting_depth(line) > kMaxRequestDepth) {
    throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxRequestDepth) + " levels");
  }
  try {
    return Json::parse(line.begin(), line.end());
  } catch (const nlohmann::json::exception& failure) {
    throw std::runtime_error(failure.what());
  }
}

}  // namespace kelvo::overlay
