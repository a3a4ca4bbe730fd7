// macOS probes. They only run the system's own tools (sysctl, vm_stat)
// through `command`, so they build everywhere; only a macOS build calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "performance/cpu_probe.h"
#include "performance/memory_probe.h"

namespace kelvo::performance {

// Free, inactive and speculative pages of `vm_stat` output times its page
// size; nullopt without a page size or without any of those counts.
std::optional<std::int64_t> vm_stat_available(std::string_view text);

// Processor name from machdep.cpu.brand_string, cores from hw.physicalcpu.
CpuProbe mac_cpu();

// Total from hw.memsize; available from vm_stat, which is not run when the
// total is unreadable (then both stay unknown).
MemoryFigures mac_memory();

}  // namespace kelvo::performance
