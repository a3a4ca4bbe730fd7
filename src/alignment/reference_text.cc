/*
 * Swaps recognised clauses for lines of a lyric sheet that closely resemble them. The sheet is
 * first reduced to candidate lines without time tags, outer white space or entries under four
 * letters; then the text is cut at punctuation and each clause looks for its best candidate.
 * Comparison uses normalised letters only, while the text put in is the sheet line as written.
 * Candidates are not used up, so a chorus line can serve several clauses.
 */
#include "alignment/reference_text.h"

#include <unicode/uchar.h>

#include <optional>
#include <vector>

#include "alignment/sequence_matcher.h"
#include "alignment/text.h"

namespace kelvo::alignment {

namespace {

constexpr std::size_t kMinLetters = 4;
constexpr double kMinLengthShare = 0.7;
constexpr double kMaxLengthShare = 1.4;
constexpr double kMinScore = 0.72;

struct ReferenceLine {
  std::u32string text;     // trimmed, time tags removed
  std::u32string letters;  // normalised letters joined
  std::size_t length;      // number of normalised letters
};

bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

std::vector<std::u32string> split_lines(std::u32string_view sheet) {
  std::vector<std::u32string> lines;
  std::u32string line;
  for (std::size_t i = 0; i < sheet.size(); ++i) {
    if (!is_line_boundary(sheet[i])) {
      line.push_back(sheet[i]);
      continue;
    }
    // CR LF is one boundary; counted twice it would add an empty line.
    if (sheet[i] == U'\r' && i + 1 < sheet.size() && sheet[i + 1] == U'\n') ++i;
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

bool is_decimal_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// Length of the time tag "[d+:d+(.d+)?]" starting at `at`, or 0.
std::size_t time_tag_length(std::u32string_view line, std::size_t at) {
  std::size_t i = at;
  auto digits = [&line, &i] {
    std::size_t first = i;
    while (i < line.size() && is_decimal_digit(line[i])) ++i;
    return i > first;
  };
  // Needs at < line.size(). "[01:23.45]" gives 10; "[ar:x]" gives 0, as no digit follows the
  // bracket, and so stays in the text.
  if (line[i] != U'[') return 0;
  ++i;
  if (!digits() || i >= line.size() || line[i] != U':') return 0;
  ++i;
  if (!digits()) return 0;
  if (i + 1 < line.size() && line[i] == U'.' && is_decimal_digit(line[i + 1])) {
    ++i;
    digits();
  }
  if (i >= line.size() || line[i] != U']') return 0;
  return i + 1 - at;
}

std::u32string without_time_tags(std::u32string_view line) {
  std::u32string result;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t tag = time_tag_length(line, i);
    if (tag > 0) {
      i += tag;
    } else {
      result.push_back(line[i++]);
    }
  }
  return result;
}

std::u32string trimmed(std::u32string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_white_space(text[first])) ++first;
  while (last > first && is_white_space(text[last - 1])) --last;
  return std::u32string(text.substr(first, last - first));
}

std::vector<ReferenceLine> reference_lines(const std::string& sheet) {
  std::vector<ReferenceLine> lines;
  for (const auto& raw : split_lines(decode_utf8_lossy(sheet))) {
    std::u32string text = trimmed(without_time_tags(raw));
    auto letters = normal_chars(std::u32string_view(text));
    if (letters.size() < kMinLetters) continue;
    lines.push_back({text, joined_letters(letters), letters.size()});
  }
  return lines;
}

// The closest reference line for one clause, if close enough.
std::optional<std::u32string> replacement(std::u32string_view clause, const std::vector<ReferenceLine>& lines) {
  std::u32string letters = joined_letters(normal_chars(clause));
  double length = static_cast<double>(letters.size());
  if (letters.size() < kMinLetters) return std::nullopt;
  const ReferenceLine* best = nullptr;
  double best_score = 0;
  for (const auto& line : lines) {
    double n = static_cast<double>(line.length);
    // Spares the costly comparison for lines of unlike length: a clause of 10 letters meets only
    // lines of 7 to 14.
    if (n < kMinLengthShare * length || n > kMaxLengthShare * length) continue;
    double score = matching_ratio(letters, line.letters);
    // Equal scores go to the greater text, so the order of the sheet's lines does not affect the
    // result.
    if (best == nullptr || score > best_score || (score == best_score && line.text > best->text)) {
      best = &line;
      best_score = score;
    }
  }
  // For 10 letters against 10, 8 matched give 2 * 8 / 20 = 0.8 and pass, 7 give 0.7 and do not.
  if (best == nullptr || best_score < kMinScore) return std::nullopt;
  return best->text;
}

}  // namespace

std::string reference_text(const std::string& text, const std::string& reference) {
  std::vector<ReferenceLine> lines = reference_lines(reference);
  if (lines.empty()) return text;
  std::u32string points = decode_utf8_lossy(text);
  std::u32string result;
  std::size_t clause_start = 0;
  // Runs one step past the last character so that the clause after the final punctuation is
  // handled too.
  for (std::size_t i = 0; i <= points.size(); ++i) {
    if (i < points.size() && !is_punct(points[i])) continue;
    std::u32string_view clause = std::u32string_view(points).substr(clause_start, i - clause_start);
    auto better = replacement(clause, lines);
    // A replacement covers the whole clause, including its outer spaces; the punctuation that
    // ended the clause is kept from the recognised text.
    result += better ? std::u32string_view(*better) : clause;
    if (i < points.size()) result.push_back(points[i]);
    clause_start = i + 1;
  }
  return encode_utf8(result);
}

}  // namespace kelvo::alignment
