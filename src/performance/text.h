// Text helpers shared by the probes: universal line ends and Unicode
// white-space trimming over lenient UTF-8 decoding (common/utf.h), so that a probe never fails on
// whatever bytes a tool or a /proc file hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/strip_space.h"
#include "common/utf.h"

namespace kelvo::performance {

// "\r\n" and a lone "\r" both become "\n".
std::u32string with_unix_line_ends(std::u32string_view text);

std::u32string_view trim(std::u32string_view text);

// Trims well-formed UTF-8 text (ill-formed bytes come back replaced).
std::string trim(std::string_view utf8);

// Splits at every '\n'; a text without any gives one piece.
std::vector<std::string_view> split_lines(std::string_view text);

// A whole decimal integer with an optional sign, as "int()" reads a trimmed
// text; nullopt for anything else or a value outside 64 bits.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace kelvo::performance
