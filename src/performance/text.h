// Text helpers shared by the probes: lenient UTF-8 decoding, universal line
// ends and Unicode white-space trimming, so that a probe never fails on
// whatever bytes a tool or a /proc file hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::performance {

// Code points of UTF-8 `bytes`; every maximal ill-formed subsequence becomes
// one U+FFFD, so the result is always well-formed.
std::u32string decode_utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view text);

// "\r\n" and a lone "\r" both become "\n".
std::u32string with_unix_line_ends(std::u32string_view text);

// Unicode white space in the sense of common "strip" functions: the ASCII
// blanks, U+001C..U+001F, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_space(char32_t c);

std::u32string_view trim(std::u32string_view text);

// Trims well-formed UTF-8 text (ill-formed bytes come back replaced).
std::string trim(std::string_view utf8);

// Splits at every '\n'; a text without any gives one piece.
std::vector<std::string_view> split_lines(std::string_view text);

// A whole decimal integer with an optional sign, as "int()" reads a trimmed
// text; nullopt for anything else or a value outside 64 bits.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace kelvo::performance
