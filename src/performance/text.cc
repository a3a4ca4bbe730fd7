/*
 * Normalises and splits text and converts integers for the probes. The string trim decodes to code
 * points, runs the code point trim and encodes the result again. The view-returning functions copy
 * nothing, so their results are valid only as long as the caller's text.
 */
#include "performance/text.h"

#include <limits>

namespace kelvo::performance {

std::u32string with_unix_line_ends(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(U'\n');
    // Steps over the '\n' of a pair so that it is not written twice: "a\r\r\nb" becomes "a\n\nb".
    if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
  }
  return out;
}

std::u32string_view trim(std::u32string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && is_strip_space(text[start])) ++start;
  while (end > start && is_strip_space(text[end - 1])) --end;
  // Text made only of white space leaves start equal to end and gives an empty view.
  return text.substr(start, end - start);
}

std::string trim(std::string_view utf8) {
  std::u32string text = decode_utf8_lossy(utf8);
  return encode_utf8(trim(std::u32string_view(text)));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest after the last '\n' is a piece even when empty: "a\n" gives "a" and "", and an
      // empty text gives one empty piece.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that INT64_MIN fits too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Division rounds toward zero, which makes this the exact limit for value * 10 - digit. At
    // value -922337203685477580, digit 8 still fits and reaches the minimum, while digit 9 has the
    // limit -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow;
    // 9223372036854775808 is refused here.
    if (value == kMin) return std::nullopt;
    return -value;
  }
  return value;
}

}  // namespace kelvo::performance
