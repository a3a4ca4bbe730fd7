// LRC text and the finishing of preview cue lists.
#pragma once

#include <string>

#include "common/json.h"

namespace kelvo::lyrics {

// "[mm:ss.hh]": hundredths rounded half to even, negatives read as 0,
// minutes at least two digits and unbounded.
std::string _stamp(double seconds);

// One line per cue (start stamp, then text); an end stamp on a line of its
// own after the last cue and wherever the next cue starts more than 0.05 s
// after this one ends. Lines joined by "\n", none after the last.
std::string lrc_for(const Json& cues);

// Stitched copies of `segments` in start order, each cut at the next cue's
// start (words cut with it), without the window tags, empty cues dropped and
// `line` renumbered from 0. `segments` is not changed; throws
// std::invalid_argument for cues without numeric times or text.
Json finalized_cues(const Json& segments);

}  // namespace kelvo::lyrics
