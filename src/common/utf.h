// Conversions between UTF-8, UTF-16 and UTF-32 (ICU does the work).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Every well-formed sequence of `bytes` as its code point; each maximal
// ill-formed part (a byte that cannot start a sequence, or a sequence cut
// short by a byte that cannot continue it) as one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// `text` in UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// UTF-16 or UTF-32 bytes in the given byte order as UTF-8; nullopt when
// they are not well formed (a length that is no multiple of the unit, an
// unpaired surrogate, a value above U+10FFFF). A byte-order mark is not
// special here.
std::optional<std::string> utf8_from_utf16(std::string_view bytes, bool big_endian);
std::optional<std::string> utf8_from_utf32(std::string_view bytes, bool big_endian);

}  // namespace kelvo
