// Logical processors this process may use.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace kelvo::performance {

// The smaller of the system's count and the size of the affinity set (when
// the platform reports one), never below 1.
std::int64_t usable_logical_cores(std::optional<std::int64_t> system_count, std::optional<std::int64_t> affinity_count);

std::int64_t logical_cores();

// The processors this process may run on, where the platform reports them.
std::optional<std::set<std::int64_t>> affinity_set();

}  // namespace kelvo::performance
