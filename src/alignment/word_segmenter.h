// Chinese word segmentation for phrase choice.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvo::alignment {

// Divides a text into consecutive dictionary words. Implementations must be
// safe to call from any thread.
class WordSegmenter {
 public:
  virtual ~WordSegmenter() = default;
  // The code-point offset just after every token, ascending; the last one
  // is text.size() for a non-empty text.
  virtual std::vector<std::size_t> token_ends(std::u32string_view text) const = 0;
};

// ICU's dictionary-based word break iterator for Chinese. Its dictionary is
// loaded on the first call; afterwards calls from any thread are safe.
const WordSegmenter& chinese_word_segmenter();

}  // namespace kelvo::alignment
