// ASCII-only text helpers for protocol fields, settings and file suffixes:
// bytes outside ASCII pass through unchanged, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";

// `c`, or its small letter when it is one of A-Z.
char lower_ascii(char c);

// `text` with A-Z turned into a-z.
std::string lower_ascii(std::string_view text);

// The same text when A-Z and a-z are not told apart (header field names,
// host names).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without the leading and trailing characters found in `space`.
std::string_view trim_ascii(std::string_view text, std::string_view space = kAsciiSpace);

// Percent-decoding of the raw bytes ("%41" -> "A"); a "%" not followed by
// two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace kelvo
