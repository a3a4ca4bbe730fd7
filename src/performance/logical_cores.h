// Logical processors this process may use.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvo::performance {

// The smaller of the system's count and the size of the affinity set (when
// the platform reports one), never below 1.
std::int64_t usable_logical_cores(std::optional<std::int64_t> system_count, std::optional<std::int64_t> affinity_count);

std::int64_t logical_cores();

}  // namespace kelvo::performance
