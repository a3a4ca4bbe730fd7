// The final form of the cue list that cloud recognition returns.
#pragma once

#include "common/json.h"

namespace kelvo::lyrics {

// A new list: the cues sorted by (start, end) (stable), without empty spans
// and without repeated (start, end, text); the earlier cue of every
// overlapping neighbour pair marked for review; `line` numbered from 0.
// `cues` is not changed.
Json _finish_cloud_cues(const Json& cues);

}  // namespace kelvo::lyrics
