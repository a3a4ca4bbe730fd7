// ASCII-only text helpers for protocol fields, settings and file suffixes:
// bytes outside ASCII pass through unchanged, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";

// `text` with A-Z turned into a-z.
std::string lower_ascii(std::string_view text);

// True when `a` and `b` differ at most in the case of A-Z.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without the leading and trailing characters found in `space`.
std::string_view trim_ascii(std::string_view text, std::string_view space = kAsciiSpace);

}  // namespace kelvo
