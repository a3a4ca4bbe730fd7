// Ratcliff/Obershelp gestalt pattern matching, without junk elements and
// without any popularity heuristic.
//
// Sequences are strings of 32-bit symbols: code points, or the ids of
// interned multi-code-point letters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvo::alignment {

// a[a_start .. a_start + size) equals b[b_start .. b_start + size).
struct MatchingBlock {
  std::size_t a_start;
  std::size_t b_start;
  std::size_t size;
  bool operator==(const MatchingBlock&) const = default;
};

// The matching blocks in increasing order of both starts, adjacent blocks
// merged. Each step takes the longest common block of the current ranges
// (the earliest in `a`, then the earliest in `b`, of equally long ones) and
// repeats on the parts before and after it.
std::vector<MatchingBlock> matching_blocks(std::u32string_view a, std::u32string_view b);

// 2 * matched / (|a| + |b|); 1 for two empty sequences.
double matching_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace kelvo::alignment
