// Word alignment: every letter of a recognised line gets its own timing from
// the recogniser's timed words (anchors).
#pragma once

#include "common/json.h"

namespace kelvo::alignment {

struct AlignedWords {
  Json words;       // one word record per normalised letter of the text
  double coverage;  // share of words not estimated; 0 without letters
};

// Matches the letters of `text` against the letters of `anchors` (timed
// words in recognised order), fills unmatched letters from their
// neighbours inside start .. end, and repairs estimated edges.
// Throws std::invalid_argument when an anchor is not an object, its `word`
// is not a string, or an anchor with letters lacks numeric `start`/`end`.
AlignedWords aligned_words(const std::string& text, const Json& anchors, double start, double end);

}  // namespace kelvo::alignment
