/*
 * Converts text between encodings, mostly through UTF-16, the form ICU's string functions work on.
 * decode_utf8_lossy and append_utf8 put U+FFFD in place of what is ill formed, while the two
 * functions that take a byte order return nullopt. Those two build their units with unit_at and
 * finish in utf8_from_uchars.
 */
#include "common/utf.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kelvo {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The value of the unit of `width` bytes at `at`.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    // The most significant byte is taken first. For width 2 at 0, little endian reads index 1,
    // then 0, so the bytes 41 00 give 0x0041.
    const std::size_t index = big_endian ? at + k : at + width - 1 - k;
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}

std::optional<std::string> utf8_from_uchars(const std::u16string& text) {
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t length = 0;
  // A measuring pass: without a buffer ICU still reports the length needed, and
  // U_BUFFER_OVERFLOW_ERROR is the expected outcome. Any other failure, such as an unpaired
  // surrogate, ends the conversion.
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  // ICU functions do nothing when error already holds a failure, so it is reset before the second
  // call.
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, text.data(), static_cast<std::int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return std::nullopt;
  return out;
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  // Each byte gives at most one UTF-16 unit, each unit at most one code point.
  std::u16string utf16(bytes.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, bytes.data(),
                       static_cast<std::int32_t>(bytes.size()), kReplacement, nullptr, &error);
  // If ICU fails, the text becomes empty; the caller is not told.
  utf16.resize(U_FAILURE(error) ? 0 : static_cast<std::size_t>(length));
  std::u32string text(utf16.size(), U'\0');
  error = U_ZERO_ERROR;
  u_strToUTF32WithSub(reinterpret_cast<UChar32*>(text.data()), static_cast<std::int32_t>(text.size()), &length,
                      utf16.data(), static_cast<std::int32_t>(utf16.size()), kReplacement, nullptr, &error);
  text.resize(U_FAILURE(error) ? 0 : static_cast<std::size_t>(length));
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  // U8_APPEND_UNSAFE does no checks, so c must be a valid code point before it gets there.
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
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at < bytes.size(); at += 2) text.push_back(static_cast<char16_t>(unit_at(bytes, at, 2, big_endian)));
  return utf8_from_uchars(text);
}

std::optional<std::string> utf8_from_utf32(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::u32string text;
  text.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at < bytes.size(); at += 4) text.push_back(unit_at(bytes, at, 4, big_endian));
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t length = 0;
  // A code point takes at most two UTF-16 units, so this is room enough.
  std::u16string utf16(text.size() * 2, u'\0');
  u_strFromUTF32(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length,
                 reinterpret_cast<const UChar32*>(text.data()), static_cast<std::int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return std::nullopt;
  utf16.resize(static_cast<std::size_t>(length));
  return utf8_from_uchars(utf16);
}

}  // namespace kelvo
