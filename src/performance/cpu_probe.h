// Processor name and physical core count, as each platform's probe finds
// them, and the Linux probe over /proc/cpuinfo.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelvo::performance {

struct CpuProbe {
  std::string name;                            // may be empty
  std::optional<std::int64_t> physical_cores;  // nullopt: the probe could not tell
};

// /proc/cpuinfo text (raw bytes). Blank lines separate processor blocks; the
// first block with "model name" (or, lacking it, "Hardware") names the
// processor, and distinct ("physical id", "core id") pairs of the blocks in
// `affinity` are the cores. A "processor" that is not an integer while the
// affinity is known ends the parse with the name so far and no count.
CpuProbe parse_cpuinfo(std::string_view raw, const std::optional<std::set<std::int64_t>>& affinity);

// parse_cpuinfo over /proc/cpuinfo and this process's affinity.
CpuProbe linux_cpu();

}  // namespace kelvo::performance
