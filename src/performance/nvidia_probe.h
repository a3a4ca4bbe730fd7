// NVIDIA cards as nvidia-smi lists them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "performance/hardware_record.h"

namespace kelvo::performance {

inline constexpr std::size_t kMaxGpus = 16;

// One line of comma-separated values with double-quote quoting ("" is a
// quote inside a quoted field). An empty line has no fields.
std::vector<std::string> parse_csv_line(std::string_view line);

// nvidia-smi's "name, memory.total, driver_version, memory.free" rows (MiB,
// no header, no units). Rows with fewer than 3 columns or an empty name are
// skipped; a memory column that is not a number gives an unknown size. At
// most the first 16 cards.
std::vector<GpuRecord> parse_nvidia_csv(std::string_view text);

// The first nvidia-smi that exists: on Windows its two usual install places,
// then on every system the one found on PATH.
std::optional<std::filesystem::path> find_nvidia_smi();

std::vector<GpuRecord> nvidia_inventory();

}  // namespace kelvo::performance
