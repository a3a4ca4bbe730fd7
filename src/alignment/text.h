// Text primitives of the lyric alignment library.
//
// Every text is handled as a sequence of Unicode code points: positions,
// lengths and characters count code points, never bytes or UTF-16 units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"

namespace kelvo::alignment {

// Version of the alignment rules, published with previews.
inline constexpr int ALIGNMENT_VERSION = 6;

// Clause punctuation: full-width and ASCII comma-less clause ends plus line feed.
inline constexpr std::u32string_view PUNCT = U"\uFF0C\u3002\uFF01\uFF1F!?\uFF1B;\n";

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
  constexpr bool contains(char32_t c) const { return c >= first && c <= last; }
};

// The Han class is a plain range, not the Unicode script: it includes the
// Yijing hexagrams and excludes compatibility and supplementary ideographs.
inline constexpr CodePointRange HAN{0x3400, 0x9FFF};

bool is_punct(char32_t c);
bool is_ascii_letter(char32_t c);
// General category Lu, Ll, Lt, Lm or Lo.
bool is_alphabetic(char32_t c);
// Alphabetic, or any Numeric_Type (decimal, digit, numeric).
bool is_alphanumeric(char32_t c);
// The Unicode White_Space property.
bool is_white_space(char32_t c);

bool contains_punct(std::u32string_view text);
bool contains_han(std::u32string_view text);
// Exactly one code point, inside HAN.
bool is_han_character(std::u32string_view text);

// Full lower-case mapping of one code point, without context or language
// tailoring (U+0130 gives U+0069 U+0307, capital sigma always U+03C3).
std::u32string lower_form(char32_t c);

// One alphanumeric code point of a text: its index and its lower-case form.
struct NormalChar {
  std::size_t position;
  std::u32string letter;
  bool operator==(const NormalChar&) const = default;
};

std::vector<NormalChar> normal_chars(std::u32string_view text);
std::vector<NormalChar> normal_chars(std::string_view utf8);

// Number of normalised letters; additive over concatenation.
std::size_t normal_length(std::u32string_view text);

// The letters of `chars` written one after the other.
std::u32string joined_letters(const std::vector<NormalChar>& chars);

}  // namespace kelvo::alignment
