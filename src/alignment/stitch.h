// Joining lyric phrases that a windowed recogniser cut apart at the edges
// of its overlapping audio windows.
#pragma once

#include "common/json.h"

namespace kelvo::alignment {

// Returns new cue records in start order (stable for equal starts) in which
// neighbouring phrases of different windows (`_window`) are joined when they
// were clipped at an ownership edge (`_right` / `_left`) or are short
// Chinese fragments, lie at most 1.25 s apart and stay short enough.
// Cues without a window tag are never joined, so for them the result is a
// stable sort by start with a fresh copy of every cue.
//
// `cues` is never modified. Every cue must be an object with numeric
// `start` and `end` and a string `text`; an absent `words` reads as empty.
// Throws std::invalid_argument otherwise.
Json stitch_cues(const Json& cues);

}  // namespace kelvo::alignment
