// 64-bit arithmetic that reports overflow instead of wrapping: probe figures
// come from outside and may be absurd.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace kelvo::performance {

inline std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return std::nullopt;
  return a + b;
}

// For factors >= 0, which is all the probes multiply.
inline std::optional<std::int64_t> checked_multiply(std::int64_t a, std::int64_t b) {
  if (a < 0 || b < 0) return std::nullopt;
  if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return std::nullopt;
  return a * b;
}

}  // namespace kelvo::performance
