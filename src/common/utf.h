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

// The code point of the well-formed sequence at bytes[at], with `at` moved
// past it; nullopt for an ill-formed part, with `at` moved past the part
// that decode_utf8_lossy replaces by one U+FFFD.
std::optional<char32_t> next_utf8(std::string_view bytes, std::size_t& at);

// The end of the run of well-formed sequences of two bytes or more that
// starts at bytes[at]; `at` itself when none starts there.
std::size_t multibyte_run_end(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8 throughout, as a JSON reader
// demands of its text.
bool is_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed part replaced by U+FFFD, as
// decode_utf8_lossy reads them; well-formed text comes back as it is.
std::string mended_utf8(std::string_view bytes);

// `text` in UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// UTF-16 units as UTF-8; nullopt when one is an unpaired surrogate.
std::optional<std::string> utf8_from_utf16_units(std::u16string_view units);
// The same with each unpaired surrogate as U+FFFD.
std::string utf8_from_utf16_units_lossy(std::u16string_view units);

// Windows' wide characters (wchar_t, each one UTF-16 unit, as every "W"
// system call takes and gives text) to and from UTF-8: the one conversion
// all the Windows code uses. Ill-formed UTF-8 becomes U+FFFD as
// mended_utf8 reads it; text that came through the JSON reader has none.
std::wstring wide_from_utf8(std::string_view text);
// nullopt when a unit is an unpaired surrogate: for names that must be
// found again exactly.
std::optional<std::string> utf8_from_wide(std::wstring_view units);
// Each unpaired surrogate as U+FFFD: for text that is only shown.
std::string utf8_from_wide_lossy(std::wstring_view units);

// UTF-16 or UTF-32 bytes in the given byte order as UTF-8; nullopt when
// they are not well formed (a length that is no multiple of the unit, an
// unpaired surrogate, a value above U+10FFFF). A byte-order mark is not
// special here.
std::optional<std::string> utf8_from_utf16(std::string_view bytes, bool big_endian);
std::optional<std::string> utf8_from_utf32(std::string_view bytes, bool big_endian);

}  // namespace kelvo
