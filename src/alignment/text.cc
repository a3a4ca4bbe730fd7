/*
 * Classifies code points and reduces text to lower-case letters and digits for comparison. ASCII
 * is decided by plain ranges in the alphabetic, alphanumeric and lower-case functions, and other
 * characters go to ICU. Extraction and counting share one alphanumeric test, so the count equals
 * the number of extracted entries.
 */
#include "alignment/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace kelvo::alignment {

bool is_punct(char32_t c) { return PUNCT.find(c) != std::u32string_view::npos; }

bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  // The mask turns the category into a single bit, so one test covers every letter category.
  // Combining marks are not letters and fail.
  return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_L_MASK) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || (c >= U'0' && c <= U'9');
  return is_alphabetic(c) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool contains_punct(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), is_punct);
}

bool contains_han(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return HAN.contains(c); });
}

bool is_han_character(std::u32string_view text) { return text.size() == 1 && HAN.contains(text[0]); }

std::u32string lower_form(char32_t c) {
  if (c < 0x80) {
    return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 32 : c);
  }
  // A code point above U+FFFF takes two UTF-16 units, a surrogate pair.
  UChar source[2];
  int32_t length = 0;
  UBool error = false;
  U16_APPEND(source, length, 2, static_cast<UChar32>(c), error);
  // A value beyond U+10FFFF cannot be encoded and is returned unchanged.
  if (error) return std::u32string(1, c);
  // Full mappings produce at most three code points.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian tailoring, whatever the process locale.
  int32_t lowered_length = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status)) return std::u32string(1, c);
  std::u32string result;
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 out;
    U16_NEXT(lowered, i, lowered_length, out);
    result.push_back(static_cast<char32_t>(out));
  }
  return result;
}

std::vector<NormalChar> normal_chars(std::u32string_view text) {
  std::vector<NormalChar> result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The position refers to the input, not the result: "A, b" gives "a" at 0 and "b" at 3.
    if (is_alphanumeric(text[i])) result.push_back({i, lower_form(text[i])});
  }
  return result;
}

std::vector<NormalChar> normal_chars(std::string_view utf8) { return normal_chars(decode_utf8_lossy(utf8)); }

std::size_t normal_length(std::u32string_view text) {
  // Counts source code points before lowering, so U+0130 counts once although its lower-case form
  // has two.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_alphanumeric));
}

std::u32string joined_letters(const std::vector<NormalChar>& chars) {
  std::u32string result;
  for (const auto& c : chars) result += c.letter;
  return result;
}

}  // namespace kelvo::alignment
