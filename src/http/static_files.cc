/*
 * Maps URL paths to files under a root, picks content types and converts HTTP dates.
 * translate_path works on the text alone, so its result may name nothing or lead elsewhere through
 * a link; resolve_inside settles both on disk. Dates are written in one form and read in three,
 * told apart by the shape of their first word.
 */
#include "http/static_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/ascii_text.h"
#include "common/path_text.h"
#include "common/utc_time.h"

namespace kelvo::http {

std::optional<std::filesystem::path> translate_path(const std::filesystem::path& root, std::string_view url_path) {
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  std::string_view raw = url_path.substr(0, url_path.find_first_of("?#"));
  // Remembered here because the split below drops empty words: "/a/" leaves just "a".
  const bool trailing_slash = !raw.empty() && raw.back() == '/';
  const std::string decoded = percent_decode(raw);
  // A NUL would end the name early in system calls that take C strings.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;

  // Resolve "." and ".." textually, never above the root.
  std::vector<std::string> words;
  std::size_t start = 0;
  // Splitting follows decoding, so encoded dots and slashes count like plain ones. "/a/../b"
  // leaves "b", and a ".." with nothing left to pop is ignored: "/../x" becomes "x" under the
  // root.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string word = decoded.substr(start, end - start);
    if (word == "..") {
      if (!words.empty()) words.pop_back();
    } else if (!word.empty() && word != ".") {
      words.push_back(word);
    }
    start = end + 1;
  }
  std::filesystem::path path = root;
  for (const std::string& word : words) {
    // Windows also separates on "\\" and knows drive letters: such a word
    // could name something outside the root there, so it is skipped.
    if (word.find('\\') != std::string::npos && std::filesystem::path::preferred_separator == '\\') continue;
    if (word.find(':') != std::string::npos && std::filesystem::path::preferred_separator == '\\') continue;
    path /= path_from_utf8(word);
  }
  if (trailing_slash) path += "/";
  return path;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& candidate) {
  std::error_code error;
  // canonical follows symbolic links and fails on a path that does not exist, so a missing
  // candidate gives nullopt. The root is resolved too, as it may itself be reached through a link.
  const std::filesystem::path real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  std::filesystem::path real = std::filesystem::canonical(candidate, error);
  if (error) return std::nullopt;
  const std::filesystem::path relative = real.lexically_relative(real_root);
  // Compared by path components, not as a string prefix: "/srv/www2/a" against "/srv/www" gives
  // "../www2/a" and is refused. The root itself gives "." and passes; an empty result means no
  // relative path exists, as between two Windows drives.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return real;
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {".html", "text/html"},        {".htm", "text/html"},          {".css", "text/css"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},    {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},         {".xml", "text/xml"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".bmp", "image/bmp"},   {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"},         {".wav", "audio/x-wav"},
      {".ogg", "audio/ogg"},         {".m4a", "audio/mp4"},          {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".pdf", "application/pdf"},    {".zip", "application/zip"},
      {".lrc", "text/plain"},
  };
  // Only the last extension counts, in any letter case: "A.PNG" is image/png, while "a.tar.gz" is
  // looked up as ".gz" and falls to the default.
  auto found = kTypes.find(lower_ascii(file.extension().string()));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

namespace {

// Indexed by tm_wday and tm_mon, both from 0. Fixed English names are needed here, as those of
// strftime follow the locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int month_index(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (equal_ignoring_ascii_case(name, kMonths[i])) return i;
  }
  return -1;
}

// "Sun, 06 Nov" gives "Sun", "06" and "Nov". No word is ever empty, which lets parse_http_date
// read words[0][0].
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool parse_clock(const std::string& text, std::tm& tm) {
  return std::sscanf(text.c_str(), "%d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 3;
}

}  // namespace

std::string http_date(std::time_t seconds) {
  const std::tm tm = utc_parts(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::vector<std::string> words = split_words(text);
  // A leading month name means asctime form without its day name, so it stays. Any other leading
  // word is dropped without being checked against the date.
  if (!words.empty() && std::isalpha(static_cast<unsigned char>(words[0][0])) && month_index(words[0]) < 0) {
    words.erase(words.begin());  // the day name
  }
  std::tm tm{};
  // Stands when the text names no zone, as in asctime form.
  std::string zone = "GMT";
  if (words.size() >= 4 && month_index(words[0]) >= 0) {
    // asctime: "Nov 6 08:49:37 1994"
    tm.tm_mon = month_index(words[0]);
    tm.tm_mday = std::atoi(words[1].c_str());
    if (!parse_clock(words[2], tm)) return std::nullopt;
    tm.tm_year = std::atoi(words[3].c_str()) - 1900;
  } else if (words.size() == 2 && words[0].find('-') != std::string::npos) {
    // RFC 850 without zone is unusual; fall through to failure.
    return std::nullopt;
  } else if (words.size() >= 3 && words[0].find('-') != std::string::npos) {
    // RFC 850: "06-Nov-94 08:49:37 GMT"
    int day = 0, year = 0;
    // Three letters and the closing NUL, matching the %3s limit below.
    char month[4] = {};
    if (std::sscanf(words[0].c_str(), "%d-%3s-%d", &day, month, &year) != 3) return std::nullopt;
    tm.tm_mday = day;
    tm.tm_mon = month_index(month);
    // Two-digit years turn at 70: 94 becomes 1994 and is stored as 94, while 26 becomes 2026 and
    // is stored as 126.
    tm.tm_year = (year < 100 ? year + (year < 70 ? 2000 : 1900) : year) - 1900;
    if (tm.tm_mon < 0 || !parse_clock(words[1], tm)) return std::nullopt;
    zone = words[2];
  } else if (words.size() >= 4) {
    // RFC 1123: "06 Nov 1994 08:49:37 GMT"
    tm.tm_mday = std::atoi(words[0].c_str());
    tm.tm_mon = month_index(words[1]);
    tm.tm_year = std::atoi(words[2].c_str()) - 1900;
    if (tm.tm_mon < 0 || !parse_clock(words[3], tm)) return std::nullopt;
    if (words.size() >= 5) zone = words[4];
  } else {
    return std::nullopt;
  }
  // Only names of a zero offset pass, in this exact case, because the fields go to utc_seconds
  // unshifted; "+0200" gives nullopt.
  if (zone != "GMT" && zone != "UTC" && zone != "+0000" && zone != "-0000" && zone != "UT" && zone != "Z") {
    return std::nullopt;
  }
  // atoi gives 0 for a day that is not a number, which the lower bound refuses. Second 60 admits a
  // leap second.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return std::nullopt;
  return utc_seconds(tm);
}

}  // namespace kelvo::http
