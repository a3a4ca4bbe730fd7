/*
 * Converts text between UTF-8, UTF-16, UTF-32 and wide strings, and checks or mends UTF-8. The
 * functions that walk UTF-8 sequence by sequence rest on decode_at, which steps over good and bad
 * parts alike, so their loops always advance. UTF-16 turns into UTF-8 in utf8_from_uchars, whose
 * substitute decides between refusing a text and replacing its bad units; UTF-16 and UTF-32 bytes
 * are first assembled into units and then take that same path. No state is kept between calls.
 */
#include "common/utf.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvo {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The value of the unit of `width` bytes at `at`.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    // Little-endian units are read from their last byte down, so the highest byte enters `value`
    // first: 2D 4E takes index 1, then 0, and gives 0x4E2D.
    const std::size_t index = big_endian ? at + k : at + width - 1 - k;
    // Without the cast, a byte of 0x80 or more could be sign-extended and set the bits above it.
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}

// `text` as UTF-8, each unpaired surrogate as `substitute` (U_SENTINEL: none,
// the text is refused).
std::optional<std::string> utf8_from_uchars(std::u16string_view text, UChar32 substitute) {
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t length = 0;
  const std::int32_t size = static_cast<std::int32_t>(text.size());
  // This first pass only measures: with no buffer, ICU reports an overflow for any non-empty
  // result and still sets `length`.
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), size, substitute, nullptr, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  // ICU functions do nothing when handed a failed status, so the overflow must be cleared before
  // the second pass.
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), size, substitute, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;
  return out;
}

// The end of the run of ASCII bytes that starts at bytes[at], eight bytes
// at a time: most text the service writes is ASCII.
std::size_t ascii_run_end(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (at + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    // A high bit is set when some byte is not ASCII, whatever the machine's byte order; the loop
    // below finds which one. Ten ASCII bytes before C3 A9 take one word to 8, then two single
    // steps to 10.
    if ((word & kHigh) != 0) break;
    at += sizeof word;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// The code point of the sequence at bytes[at], negative for an ill-formed
// part; `at` moves past either. A whole library file is checked with it at
// start, so it stays here to be inlined.
inline UChar32 decode_at(std::string_view bytes, std::size_t& at) {
  // No sequence is longer than U8_MAX_LENGTH: the window keeps ICU's
  // 32-bit offsets small whatever the text's size.
  const std::int32_t window = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - at, U8_MAX_LENGTH));
  std::int32_t length = 0;
  UChar32 c = 0;
  // Needs `at` below bytes.size(). An ill-formed part gives a negative `c` but still a length of
  // at least one: E4 B8 41 moves two bytes, leaving 41 to be read next.
  U8_NEXT(bytes.data() + at, length, window, c);
  at += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

std::optional<char32_t> next_utf8(std::string_view bytes, std::size_t& at) {
  const UChar32 c = decode_at(bytes, at);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::size_t multibyte_run_end(std::string_view bytes, std::size_t at) {
  // `next` runs ahead and `at` follows only after a good sequence, so a bad part is not counted:
  // C3 A9 FF ends at 2.
  for (std::size_t next = at; next < bytes.size() && static_cast<unsigned char>(bytes[next]) >= 0x80;) {
    if (decode_at(bytes, next) < 0) break;
    at = next;
  }
  return at;
}

bool is_utf8(std::string_view bytes) {
  // Only non-ASCII bytes reach decode_at; an empty text passes.
  for (std::size_t at = ascii_run_end(bytes, 0); at < bytes.size(); at = ascii_run_end(bytes, at)) {
    if (decode_at(bytes, at) < 0) return false;
  }
  return true;
}

std::string mended_utf8(std::string_view bytes) {
  std::string out;
  // A starting size only: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    if (next_utf8(bytes, at)) {
      out.append(bytes.substr(start, at - start));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  // Each byte gives at most one UTF-16 unit, each unit at most one code point.
  std::u16string utf16(bytes.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, bytes.data(),
                       static_cast<std::int32_t>(bytes.size()), kReplacement, nullptr, &error);
  // A failure leaves this empty, and the result with it.
  utf16.resize(U_FAILURE(error) ? 0 : static_cast<std::size_t>(length));
  std::u32string text(utf16.size(), U'\0');
  error = U_ZERO_ERROR;
  u_strToUTF32WithSub(reinterpret_cast<UChar32*>(text.data()), static_cast<std::int32_t>(text.size()), &length,
                      utf16.data(), static_cast<std::int32_t>(utf16.size()), kReplacement, nullptr, &error);
  text.resize(U_FAILURE(error) ? 0 : static_cast<std::size_t>(length));
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  // Must come before U8_APPEND_UNSAFE, which checks nothing and would write a surrogate as
  // ill-formed UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<std::size_t>(length));
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::optional<std::string> utf8_from_utf16(std::string_view bytes, bool big_endian) {
  // Whole units only, which also keeps unit_at within `bytes`.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at < bytes.size(); at += 2) text.push_back(static_cast<char16_t>(unit_at(bytes, at, 2, big_endian)));
  return utf8_from_utf16_units(text);
}

std::optional<std::string> utf8_from_utf32(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::u32string text;
  text.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at < bytes.size(); at += 4) text.push_back(unit_at(bytes, at, 4, big_endian));
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t length = 0;
  std::u16string utf16(text.size() * 2, u'\0');
  // Two units per code point is the most UTF-16 needs. Surrogate values are refused here: D83D and
  // DE00 given as two UTF-32 values would otherwise join into a valid pair in the next step.
  u_strFromUTF32(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length,
                 reinterpret_cast<const UChar32*>(text.data()), static_cast<std::int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return std::nullopt;
  utf16.resize(static_cast<std::size_t>(length));
  return utf8_from_utf16_units(utf16);
}

std::optional<std::string> utf8_from_utf16_units(std::u16string_view units) {
  return utf8_from_uchars(units, U_SENTINEL);
}

std::string utf8_from_utf16_units_lossy(std::u16string_view units) {
  return utf8_from_uchars(units, kReplacement).value_or(std::string());
}

namespace {

// Narrows each wchar_t by value, which loses nothing only while each holds a single UTF-16 unit.
std::u16string utf16_units(std::wstring_view units) { return std::u16string(units.begin(), units.end()); }

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  // u_strFromUTF8 fails on ill-formed input, so the text is mended first; the two passes then
  // measure and fill.
  const std::string mended = mended_utf8(text);
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto size = static_cast<std::int32_t>(mended.size());
  u_strFromUTF8(nullptr, 0, &length, mended.data(), size, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return {};
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), length, &length, mended.data(), size, &error);
  return std::wstring(units.begin(), units.end());
}

std::optional<std::string> utf8_from_wide(std::wstring_view units) { return utf8_from_utf16_units(utf16_units(units)); }

std::string utf8_from_wide_lossy(std::wstring_view units) { return utf8_from_utf16_units_lossy(utf16_units(units)); }

}  // namespace kelvo
