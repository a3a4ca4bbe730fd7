#include "alignment/sequence_matcher.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kelvo::alignment {

namespace {

struct Range {
  std::size_t a_low, a_high, b_low, b_high;
};

class LongestMatchFinder {
 public:
  LongestMatchFinder(std::u32string_view a, std::u32string_view b)
      : a_(a), previous_(b.size() + 1, 0), current_(b.size() + 1, 0) {
    for (std::size_t j = 0; j < b.size(); ++j) positions_in_b_[b[j]].push_back(j);
  }

  // The longest common block inside `range`; of equally long ones the one
  // met first when scanning `a`, then `b`, forwards. Size 0 when none.
  MatchingBlock find(const Range& range) {
    MatchingBlock best{range.a_low, range.b_low, 0};
    // run_length[j + 1]: length of the common run ending at a[i - 1], b[j].
    for (std::size_t i = range.a_low; i < range.a_high; ++i) {
      auto found = positions_in_b_.find(a_[i]);
      if (found != positions_in_b_.end()) {
        const auto& positions = found->second;
        for (auto it = std::lower_bound(positions.begin(), positions.end(), range.b_low);
             it != positions.end() && *it < range.b_high; ++it) {
          std::size_t j = *it;
          std::size_t length = previous_[j] + 1;
          current_[j + 1] = length;
          touched_current_.push_back(j + 1);
          if (length > best.size) best = {i + 1 - length, j + 1 - length, length};
        }
      }
      for (std::size_t index : touched_previous_) previous_[index] = 0;
      touched_previous_.clear();
      std::swap(previous_, current_);
      std::swap(touched_previous_, touched_current_);
    }
    for (std::size_t index : touched_previous_) previous_[index] = 0;
    touched_previous_.clear();
    return best;
  }

 private:
  std::u32string_view a_;
  std::unordered_map<char32_t, std::vector<std::size_t>> positions_in_b_;
  std::vector<std::size_t> previous_;
  std::vector<std::size_t> current_;
  std::vector<std::size_t> touched_previous_;
  std::vector<std::size_t> touched_current_;
};

}  // namespace

std::vector<MatchingBlock> matching_blocks(std::u32string_view a, std::u32string_view b) {
  std::vector<MatchingBlock> blocks;
  if (a.empty() || b.empty()) return blocks;
  LongestMatchFinder finder(a, b);
  std::vector<Range> pending{{0, a.size(), 0, b.size()}};
  while (!pending.empty()) {
    Range range = pending.back();
    pending.pop_back();
    MatchingBlock block = finder.find(range);
    if (block.size == 0) continue;
    blocks.push_back(block);
    if (range.a_low < block.a_start && range.b_low < block.b_start) {
      pending.push_back({range.a_low, block.a_start, range.b_low, block.b_start});
    }
    std::size_t a_after = block.a_start + block.size;
    std::size_t b_after = block.b_start + block.size;
    if (a_after < range.a_high && b_after < range.b_high) {
      pending.push_back({a_after, range.a_high, b_after, range.b_high});
    }
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const MatchingBlock& x, const MatchingBlock& y) { return x.a_start < y.a_start; });

  std::vector<MatchingBlock> merged;
  for (const auto& block : blocks) {
    if (!merged.empty() && merged.back().a_start + merged.back().size == block.a_start &&
        merged.back().b_start + merged.back().size == block.b_start) {
      merged.back().size += block.size;
    } else {
      merged.push_back(block);
    }
  }
  return merged;
}

double matching_ratio(std::u32string_view a, std::u32string_view b) {
  std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  std::size_t matched = 0;
  for (const auto& block : matching_blocks(a, b)) matched += block.size;
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

}  // namespace kelvo::alignment
