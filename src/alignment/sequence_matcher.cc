#include "alignment/sequence_matcher.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace kelvo::alignment {

namespace {

struct Range {
  std::size_t a_low, a_high, b_low, b_high;
};

// Finds longest common blocks of a and b. Rows with few matches are
// scanned through the positions of the row's symbol in b (sparse); ranges
// dense with matches, as with small alphabets, are scanned cell by cell.
class LongestMatchFinder {
 public:
  LongestMatchFinder(std::u32string_view a, std::u32string_view b)
      : run_length_(b.size() + 1, 0), run_row_(b.size() + 1, 0) {
    // Symbols become dense ids, so every row needs one array look-up.
    std::unordered_map<char32_t, std::uint32_t> ids;
    b_ids_.reserve(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
      auto [it, added] = ids.try_emplace(b[j], static_cast<std::uint32_t>(positions_in_b_.size()));
      if (added) positions_in_b_.emplace_back();
      positions_in_b_[it->second].push_back(static_cast<std::uint32_t>(j));
      b_ids_.push_back(it->second);
    }
    a_ids_.reserve(a.size());
    for (char32_t symbol : a) {
      auto it = ids.find(symbol);
      a_ids_.push_back(it == ids.end() ? kAbsent : it->second);
    }
  }

  // The longest common block inside `range`; of equally long ones the one
  // that ends first in `a`, then in `b` (so it also starts first). Size 0
  // when there is none.
  MatchingBlock find(const Range& range) {
    std::size_t matches = 0;
    row_matches_.clear();
    for (std::size_t i = range.a_low; i < range.a_high; ++i) {
      auto [first, last] = row_positions(i, range);
      row_matches_.emplace_back(first, last);
      matches += static_cast<std::size_t>(last - first);
    }
    std::size_t cells = (range.a_high - range.a_low) * (range.b_high - range.b_low);
    return matches * 4 > cells ? find_dense(range) : find_sparse(range);
  }

 private:
  using Positions = std::vector<std::uint32_t>::const_iterator;

  // The positions of a[i]'s symbol inside the b part of `range`.
  std::pair<Positions, Positions> row_positions(std::size_t i, const Range& range) const {
    if (a_ids_[i] == kAbsent) return {kNoPositions.end(), kNoPositions.end()};
    const auto& positions = positions_in_b_[a_ids_[i]];
    auto first = std::lower_bound(positions.begin(), positions.end(), range.b_low);
    auto last = std::lower_bound(first, positions.end(), range.b_high);
    return {first, last};
  }

  MatchingBlock find_sparse(const Range& range) {
    MatchingBlock best{range.a_low, range.b_low, 0};
    for (std::size_t i = range.a_low; i < range.a_high; ++i) {
      // run_length_[j + 1] holds the length of the common run ending at
      // a[i], b[j] when run_row_[j + 1] is this row; older entries read as 0.
      const std::uint64_t row = ++row_;
      auto [first, last] = row_matches_[i - range.a_low];
      std::uint32_t row_best = 0;
      std::size_t row_best_j = 0;
      // Descending j reads entry j (previous row) before entry j + 1 of
      // this row is written, so one array serves both rows.
      for (auto it = last; it != first;) {
        std::uint32_t j = *--it;
        std::uint32_t length = (run_row_[j] == row - 1 ? run_length_[j] : 0) + 1;
        run_length_[j + 1] = length;
        run_row_[j + 1] = row;
        if (length >= row_best) {
          row_best = length;
          row_best_j = j;
        }
      }
      if (row_best > best.size) best = {i + 1 - row_best, row_best_j + 1 - row_best, row_best};
    }
    // Rows of a later search never read this search's entries.
    ++row_;
    return best;
  }

  MatchingBlock find_dense(const Range& range) {
    MatchingBlock best{range.a_low, range.b_low, 0};
    std::size_t width = range.b_high - range.b_low;
    previous_.assign(width + 1, 0);
    current_.assign(width + 1, 0);
    const std::uint32_t* b = b_ids_.data() + range.b_low;
    for (std::size_t i = range.a_low; i < range.a_high; ++i) {
      // current_[k + 1]: length of the common run ending at a[i], b[b_low + k].
      std::uint32_t symbol = a_ids_[i];
      for (std::size_t k = 0; k < width; ++k) current_[k + 1] = b[k] == symbol ? previous_[k] + 1 : 0;
      std::uint32_t longest = 0;
      for (std::size_t k = 1; k <= width; ++k) longest = std::max(longest, current_[k]);
      if (longest > best.size) {
        // The first run of that length in this row.
        std::size_t k = static_cast<std::size_t>(std::find(current_.begin() + 1, current_.end(), longest) - current_.begin());
        std::size_t j = range.b_low + k - 1;
        best = {i + 1 - longest, j + 1 - longest, longest};
      }
      std::swap(previous_, current_);
    }
    return best;
  }

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
  static inline const std::vector<std::uint32_t> kNoPositions;
  std::vector<std::uint32_t> a_ids_;
  std::vector<std::uint32_t> b_ids_;
  std::vector<std::vector<std::uint32_t>> positions_in_b_;
  std::vector<std::pair<Positions, Positions>> row_matches_;
  // Sparse search state.
  std::vector<std::uint32_t> run_length_;
  std::vector<std::uint64_t> run_row_;
  std::uint64_t row_ = 1;
  // Dense search rows.
  std::vector<std::uint32_t> previous_;
  std::vector<std::uint32_t> current_;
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
