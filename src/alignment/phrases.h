// Phrase segmentation: cutting one recognition window's aligned text into
// readable lyric lines and tagging them for cue stitching.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "alignment/word_segmenter.h"
#include "common/json.h"

namespace kelvo::alignment {

// Letters [begin, end) of a text's normalised letters.
struct PhraseRange {
  std::size_t begin;
  std::size_t end;
  bool operator==(const PhraseRange&) const = default;
};

// Phrases covering every letter of `text` in order, cut preferably at
// dictionary word boundaries, punctuation and pauses, near 12 letters for
// Chinese and 40 for other scripts, never inside a Latin word, without
// orphaned Chinese characters. `words` holds at least one aligned word (with
// numeric `start` and `end`) per letter; throws std::invalid_argument
// otherwise. The default segmenter is ICU's Chinese word break iterator.
std::vector<PhraseRange> phrase_ranges(const std::string& text, const Json& words);
std::vector<PhraseRange> phrase_ranges(const std::string& text, const Json& words, const WordSegmenter& segmenter);

// The cues of one recognition window that starts at `offset` and owns the
// time range owner_start <= t < owner_end: the owned part of every phrase,
// with `_window`, `_left` and `_right` telling cue stitching where
// ownership cut a phrase.
Json segment_words(const std::string& text, const Json& words, double offset, double owner_start, double owner_end);
Json segment_words(const std::string& text, const Json& words, double offset, double owner_start, double owner_end,
                   const WordSegmenter& segmenter);

}  // namespace kelvo::alignment
