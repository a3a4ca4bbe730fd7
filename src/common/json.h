// The JSON value type shared by every module.
//
// ordered_json keeps members in insertion order and keeps integers apart
// from numbers with a fraction, with exact 64-bit values (sizes and
// nanosecond times exceed the exact range of doubles).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kelvo {

using Json = nlohmann::ordered_json;

// Parses JSON text. Throws std::runtime_error("JSON 格式无效") on malformed
// text, on NaN/Infinity, which JSON text cannot carry, and on text that
// json_text_readable (common/json_reader.h) refuses: a NUL byte anywhere, or
// nesting deeper than kJsonDepthLimit.
Json parse_json(std::string_view text);

// Parses JSON text as parse_json does; returns a discarded value instead of
// throwing.
Json parse_json_or_discarded(std::string_view text);

}  // namespace kelvo
