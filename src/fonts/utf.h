// UTF-8 and UTF-32 conversion for name texts.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::fonts {

// Invalid sequences become U+FFFD.
std::u32string utf32_of(std::string_view utf8);
std::string utf8_of(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace kelvo::fonts
