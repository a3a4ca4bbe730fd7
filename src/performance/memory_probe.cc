/*
 * Finds total and available physical memory in bytes. memory() picks the platform's probe at
 * compile time and passes its result through settle_memory, so callers see figures that already
 * obey the shared limits. On Linux the figures come from /proc/meminfo: parse_meminfo_lines turns
 * its text into a map and meminfo_figures picks the two values from it. sysconf stands in when the
 * file cannot be read or is not ASCII.
 */
#include "performance/memory_probe.h"

#include "common/whole_file.h"
#include "performance/checked_math.h"
#include "performance/mac_probe.h"
#include "performance/text.h"

#if defined(_WIN32)
#include "performance/windows_probe.h"
#elif !defined(__APPLE__)
#include <unistd.h>
#endif

namespace kelvo::performance {
namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Sees ASCII bytes alone, because parse_meminfo_lines refuses other input before matching starts.
bool is_blank(char c) { return is_strip_space(static_cast<unsigned char>(c)); }

struct MeminfoMatch {
  std::string name;
  // Points into the text given to match_line, so it must not outlive that text.
  std::string_view digits;
  std::size_t end = 0;
};

// Matches "(\w+):\s*(\d+)\s+kB" at `start`. White space may run over line
// ends, as in the pattern it implements.
std::optional<MeminfoMatch> match_line(std::string_view text, std::size_t start) {
  // Each loop takes the longest run and needs no backtracking: word characters, colon, blanks and
  // digits follow in an order where a shorter run could not match either.
  std::size_t i = start;
  while (i < text.size() && is_word(text[i])) ++i;
  if (i == start || i >= text.size() || text[i] != ':') return std::nullopt;
  MeminfoMatch match;
  match.name = std::string(text.substr(start, i - start));
  ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  const std::size_t digits_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits_start) return std::nullopt;
  match.digits = text.substr(digits_start, i - digits_start);
  const std::size_t blanks_start = i;
  while (i < text.size() && is_blank(text[i])) ++i;
  // A count without a unit, such as "HugePages_Total: 0", ends here: the blanks run on into the
  // next line, whose text is not "kB".
  if (i == blanks_start || text.substr(i, 2) != "kB") return std::nullopt;
  match.end = i + 2;
  return match;
}

#if !defined(_WIN32) && !defined(__APPLE__)
MemoryFigures system_configuration_memory() {
  MemoryFigures figures;
  const long page = ::sysconf(_SC_PAGE_SIZE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  // sysconf reports failure as -1, so each figure is filled in only from valid answers and may
  // stay unknown without the other.
  if (page > 0 && pages >= 0) figures.total_bytes = checked_multiply(pages, page);
#ifdef _SC_AVPHYS_PAGES
  const long free_pages = ::sysconf(_SC_AVPHYS_PAGES);
  if (page > 0 && free_pages >= 0) figures.available_bytes = checked_multiply(free_pages, page);
#endif
  return figures;
}

MemoryFigures linux_memory() {
  std::optional<std::string> raw = read_whole_file("/proc/meminfo");
  if (!raw) return system_configuration_memory();
  std::optional<std::map<std::string, std::int64_t>> lines = parse_meminfo_lines(*raw);
  // The fallback replaces the file as a whole; once the file parses, a missing line is not filled
  // in from sysconf.
  if (!lines) return system_configuration_memory();
  return meminfo_figures(*lines);
}
#endif

}  // namespace

std::optional<std::map<std::string, std::int64_t>> parse_meminfo_lines(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  std::map<std::string, std::int64_t> lines;
  std::size_t i = 0;
  while (i < raw.size()) {
    // A name counts only at the start of a line, so after a failed match the rest of that line is
    // stepped over.
    const bool line_start = i == 0 || raw[i - 1] == '\n';
    std::optional<MeminfoMatch> match = line_start ? match_line(raw, i) : std::nullopt;
    if (!match) {
      ++i;
      continue;
    }
    std::optional<std::int64_t> kilobytes = parse_integer(match->digits);
    std::optional<std::int64_t> bytes = kilobytes ? checked_multiply(*kilobytes, 1024) : std::nullopt;
    // "MemTotal: 2048 kB" stores 2097152. A value that overflows is not stored, so an earlier line
    // of the same name keeps its entry.
    if (bytes) lines[match->name] = *bytes;
    i = match->end;
  }
  return lines;
}

MemoryFigures meminfo_figures(const std::map<std::string, std::int64_t>& lines) {
  auto value = [&lines](const char* name) -> std::optional<std::int64_t> {
    auto found = lines.find(name);
    return found == lines.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
  };
  MemoryFigures figures;
  figures.total_bytes = value("MemTotal");
  figures.available_bytes = value("MemAvailable");
  if (!figures.available_bytes) {
    if (std::optional<std::int64_t> free = value("MemFree")) {
      std::optional<std::int64_t> sum = checked_add(*free, value("Buffers").value_or(0));
      if (sum) sum = checked_add(*sum, value("Cached").value_or(0));
      // MemFree 1000 and Buffers 200 without Cached give 1200; a sum that overflows leaves the
      // figure unknown.
      figures.available_bytes = sum;
    }
  }
  return figures;
}

MemoryFigures settle_memory(MemoryFigures figures) {
  // Done before the cap below, so a total of 0 is dropped and does not pull the available figure
  // down to 0.
  if (figures.total_bytes && *figures.total_bytes <= 0) figures.total_bytes.reset();
  if (figures.available_bytes && *figures.available_bytes < 0) figures.available_bytes.reset();
  if (figures.total_bytes && figures.available_bytes && *figures.available_bytes > *figures.total_bytes) {
    // A total of 8000 with 9000 available becomes 8000 for both.
    figures.available_bytes = figures.total_bytes;
  }
  return figures;
}

MemoryFigures memory() {
#if defined(_WIN32)
  return settle_memory(windows_memory());
#elif defined(__APPLE__)
  return settle_memory(mac_memory());
#else
  return settle_memory(linux_memory());
#endif
}

}  // namespace kelvo::performance
