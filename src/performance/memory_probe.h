// Total and available physical memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::performance {

struct MemoryFigures {
  std::optional<std::int64_t> total_bytes;
  std::optional<std::int64_t> available_bytes;

  bool operator==(const MemoryFigures&) const = default;
};

// Every "Name: <digits> kB" line of /proc/meminfo (a line start, a word,
// ":", white space, digits, white space, "kB") in bytes; a later line with
// the same name wins. nullopt when the bytes are not plain ASCII. A value too
// large for 64 bits is left out.
std::optional<std::map<std::string, std::int64_t>> parse_meminfo_lines(std::string_view raw);

// Total from MemTotal; available from MemAvailable, or when that is missing
// but MemFree is there, MemFree + Buffers + Cached (a missing term is 0).
MemoryFigures meminfo_figures(const std::map<std::string, std::int64_t>& lines);

// The rule every platform's figures pass through: a total that is not above
// 0 and an available figure below 0 are unknown, and available never
// exceeds a known total.
MemoryFigures settle_memory(MemoryFigures figures);

// This machine's figures, settled; both unknown when every probe failed.
MemoryFigures memory();

}  // namespace kelvo::performance
