/*
 * Screens JSON text in one pass over its bytes before nlohmann's parser builds anything from it.
 * Both parse functions begin with that pass and differ in how they report a refusal: one
 * exception, or a discarded value.
 */
#include "common/json_reader.h"

#include <stdexcept>

namespace kelvo {

bool json_text_readable(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (c == '\0') return false;
    if (in_string) {
      // The byte after a backslash is passed over, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With a limit of 1, [[1]] is refused at its second bracket.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // An unmatched closer is the parser's error to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Json parse_json(std::string_view text) {
  if (json_text_readable(text)) {
    try {
      return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
    }
  }
  throw std::runtime_error("JSON 格式无效");
}

Json parse_json_or_discarded(std::string_view text) {
  if (!json_text_readable(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace kelvo
