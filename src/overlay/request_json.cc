/*
 * Refuses a line by its nesting or a NUL byte before parsing builds any value, and rethrows the
 * parser's own exceptions as std::runtime_error, so callers handle a single type.
 */
#include "overlay/request_json.h"

#include <stdexcept>
#include <string>

#include "common/json_reader.h"

namespace kelvo::overlay {

Json parse_request_line(std::string_view line) {
  if (!json_text_readable(line, kMaxRequestDepth)) {
    throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxRequestDepth) +
                             " levels or holding a NUL byte");
  }
  try {
    return Json::parse(line.begin(), line.end());
  } catch (const nlohmann::json::exception& failure) {
    throw std::runtime_error(failure.what());
  }
}

}  // namespace kelvo::overlay
