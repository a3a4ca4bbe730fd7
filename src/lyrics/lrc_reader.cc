#include "lyrics/lrc_reader.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "common/ascii_text.h"
#include "lyrics/result_validity.h"

namespace kelvo::lyrics {
namespace {

// Past this a stamp is no time in a song (over 69 days), and every time
// below it stays exact in milliseconds and in the stamps the service writes.
constexpr std::int64_t kLongestMinutes = 99999;
// The most digits an offset in milliseconds may have (over 11 days).
constexpr std::size_t kLongestOffsetDigits = 9;
// The most text the lines may hold together: a row of many stamps gives
// its text to each of them.
constexpr std::size_t kMostLineBytes = std::size_t{16} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t after_blanks(std::string_view row, std::size_t at) {
  const std::size_t found = row.find_first_not_of(kBlanks, at);
  return found == std::string_view::npos ? row.size() : found;
}

// The time in milliseconds of the stamp at row[at], with `at` moved past it;
// none (and `at` unmoved) when no valid stamp starts there.
std::optional<std::int64_t> stamp_at(std::string_view row, std::size_t& at) {
  std::size_t i = at;
  const auto next_is = [&](char c) { return i < row.size() && row[i] == c; };
  const auto digit_here = [&] { return i < row.size() && is_digit(row[i]); };
  if (!next_is('[')) return std::nullopt;
  ++i;
  if (!digit_here()) return std::nullopt;
  std::int64_t minutes = 0;
  for (; digit_here(); ++i) minutes = std::min(minutes * 10 + (row[i] - '0'), kLongestMinutes + 1);
  if (minutes > kLongestMinutes || !next_is(':')) return std::nullopt;
  ++i;
  if (i + 2 > row.size() || !is_digit(row[i]) || !is_digit(row[i + 1])) return std::nullopt;
  const int seconds = (row[i] - '0') * 10 + (row[i + 1] - '0');
  i += 2;
  if (seconds >= 60) return std::nullopt;
  int millis = 0;
  if (next_is('.')) {
    ++i;
    int digits = 0;
    for (; digit_here() && digits < 3; ++i, ++digits) millis = millis * 10 + (row[i] - '0');
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) millis *= 10;
  }
  if (!next_is(']')) return std::nullopt;
  at = i + 1;
  return (minutes * 60 + seconds) * 1000 + millis;
}

struct Tag {
  std::string name;  // in small letters
  std::string_view value;
};

// The "[name:value]" that makes up the whole row; a name is a letter, then
// letters, digits, "_" or "-".
std::optional<Tag> tag_of(std::string_view row) {
  row = trim_ascii(row);
  if (row.size() < 3 || row.front() != '[' || row.back() != ']') return std::nullopt;
  const std::size_t colon = row.find(':');
  if (colon == std::string_view::npos || colon < 2 || !is_letter(row[1])) return std::nullopt;
  const std::string_view name = row.substr(1, colon - 1);
  if (!std::all_of(name.begin(), name.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; })) {
    return std::nullopt;
  }
  return Tag{lower_ascii(name), row.substr(colon + 1, row.size() - colon - 2)};
}

// The milliseconds of an offset tag's value ("+500", "-200", "300"); none
// when it is no such number.
std::optional<std::int64_t> offset_of(std::string_view value) {
  value = trim_ascii(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || value.size() > kLongestOffsetDigits) return std::nullopt;
  std::int64_t millis = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    millis = millis * 10 + (c - '0');
  }
  return negative ? -millis : millis;
}

std::vector<std::string_view> rows_of(std::string_view text) {
  std::vector<std::string_view> rows;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    rows.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return rows;
}

// One stamp of a row, as written.
struct Stamp {
  std::int64_t millis;
  std::size_t row;
  bool ends_only = false;  // a stamp without text
  std::string_view text;
  std::vector<std::size_t> untimed_after;  // rows without a stamp written after it
};

double seconds_of(std::int64_t millis) { return static_cast<double>(millis) / 1000.0; }

}  // namespace

std::vector<LrcLine> read_lrc(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::vector<std::string_view> rows = rows_of(text);
  std::vector<Stamp> stamps;
  std::vector<std::size_t> untimed_first;
  std::optional<std::size_t> last_with_text;  // the first stamp of the last timed row with text
  std::int64_t offset = 0;
  std::size_t line_bytes = text.size();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::string_view row = rows[index];
    std::size_t at = after_blanks(row, 0);
    const std::size_t first = stamps.size();
    while (std::optional<std::int64_t> millis = stamp_at(row, at)) {
      stamps.push_back({*millis, index, false, {}, {}});
      at = after_blanks(row, at);
    }
    if (stamps.size() > first) {
      const std::string_view rest = trim_ascii(row.substr(at));
      const bool ends_only = is_blank(rest);
      for (std::size_t i = first; i < stamps.size(); ++i) {
        stamps[i].ends_only = ends_only;
        stamps[i].text = rest;
      }
      if (!ends_only) last_with_text = first;
      line_bytes += rest.size() * (stamps.size() - first - 1);
      if (line_bytes > kMostLineBytes) throw LrcTooLong();
    } else if (is_blank(row)) {
      continue;
    } else if (std::optional<Tag> tag = tag_of(row)) {
      if (tag->name == "offset") offset = offset_of(tag->value).value_or(offset);
    } else if (last_with_text) {
      stamps[*last_with_text].untimed_after.push_back(index);
    } else {
      untimed_first.push_back(index);
    }
  }
  for (Stamp& stamp : stamps) stamp.millis = std::max<std::int64_t>(0, stamp.millis - offset);

  std::vector<std::size_t> order(stamps.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return stamps[a].millis < stamps[b].millis; });
  std::vector<LrcLine> lines;
  const auto add_untimed = [&](std::size_t index) {
    lines.push_back({std::string(rows[index]), std::nullopt, std::nullopt, index + 1});
  };
  for (std::size_t index : untimed_first) add_untimed(index);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Stamp& stamp = stamps[order[k]];
    if (stamp.ends_only) continue;
    std::optional<double> end;
    if (k + 1 < order.size()) end = seconds_of(stamps[order[k + 1]].millis);
    lines.push_back({std::string(stamp.text), seconds_of(stamp.millis), end, stamp.row + 1});
    for (std::size_t index : stamp.untimed_after) add_untimed(index);
  }
  return lines;
}

}  // namespace kelvo::lyrics
