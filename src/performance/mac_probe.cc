/*
 * Gets the processor and memory facts of a Mac by running sysctl and vm_stat and parsing their
 * text. mac_cpu and mac_memory start the tools, while vm_stat_available works on text alone: it
 * finds the page size, then scans for the page counts and adds them up. A missing or unreadable
 * number becomes an empty optional, not a 0.
 */
#include "performance/mac_probe.h"

#include <chrono>
#include <string>

#include "performance/checked_math.h"
#include "performance/command.h"
#include "performance/text.h"

namespace kelvo::performance {
namespace {

// Applies to each tool run, vm_stat included, so mac_cpu and mac_memory may each wait through two
// such limits.
constexpr std::chrono::seconds kSysctlTimeout{2};
constexpr const char* kSysctl = "/usr/sbin/sysctl";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_space(char c) {
  // The range check comes first, so the bytes of a multi-byte UTF-8 character do not count as
  // white space.
  return static_cast<unsigned char>(c) < 0x80 && is_strip_space(static_cast<unsigned char>(c));
}

// The digits at `i` (at least one), advancing `i` past them.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == start) return std::nullopt;
  // `i` has already moved past the digits, even when they do not convert.
  return parse_integer(text.substr(start, i - start));
}

// "page size of <digits> bytes", first occurrence.
std::optional<std::int64_t> page_size(std::string_view text) {
  constexpr std::string_view kLead = "page size of ";
  for (std::size_t at = text.find(kLead); at != std::string_view::npos; at = text.find(kLead, at + 1)) {
    std::size_t i = at + kLead.size();
    std::optional<std::int64_t> size = read_number(text, i);
    // A lead without a number and " bytes" after it is passed over, and the search goes on to the
    // next occurrence.
    if (size && text.substr(i, 6) == " bytes") return size;
  }
  return std::nullopt;
}

// "Pages <kind>:<white space><digits>." at `at`, for the three kinds that
// count as available.
std::optional<std::int64_t> available_pages_at(std::string_view text, std::size_t at, std::size_t& end) {
  for (std::string_view kind : {"Pages free:", "Pages inactive:", "Pages speculative:"}) {
    if (text.substr(at, kind.size()) != kind) continue;
    std::size_t i = at + kind.size();
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::optional<std::int64_t> pages = read_number(text, i);
    // The closing period is part of the pattern. `end` stays unset on this path, so the caller
    // advances by one character instead.
    if (!pages || i >= text.size() || text[i] != '.') return std::nullopt;
    end = i + 1;
    return pages;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> vm_stat_available(std::string_view text) {
  std::optional<std::int64_t> size = page_size(text);
  if (!size) return std::nullopt;
  // Starts unknown and not at 0, so output without any of the counts stays distinct from counts
  // that add up to 0.
  std::optional<std::int64_t> pages;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = 0;
    std::optional<std::int64_t> found = available_pages_at(text, at, end);
    if (!found) {
      ++at;
      continue;
    }
    pages = checked_add(pages.value_or(0), *found);
    if (!pages) return std::nullopt;
    at = end;
  }
  if (!pages) return std::nullopt;
  // A page size of 4096 with 100 free, 50 inactive and 10 speculative pages gives 160 * 4096 =
  // 655360 bytes.
  return checked_multiply(*pages, *size);
}

CpuProbe mac_cpu() {
  CpuProbe probe;
  probe.name = command({kSysctl, "-n", "machdep.cpu.brand_string"}, kSysctlTimeout);
  // A count that does not parse stays unknown, and assemble_hardware then estimates it.
  probe.physical_cores = parse_integer(command({kSysctl, "-n", "hw.physicalcpu"}, kSysctlTimeout));
  return probe;
}

MemoryFigures mac_memory() {
  MemoryFigures figures;
  figures.total_bytes = parse_integer(command({kSysctl, "-n", "hw.memsize"}, kSysctlTimeout));
  if (!figures.total_bytes) return figures;
  figures.available_bytes = vm_stat_available(command({"/usr/bin/vm_stat"}, kSysctlTimeout));
  return figures;
}

}  // namespace kelvo::performance
