// The result a hand save stores for the lines of an LRC file, as the
// interface's editor saves lines it was given.
#pragma once

#include <vector>

#include "common/json.h"
#include "lyrics/lrc_reader.h"

namespace kelvo::lyrics {

// The populated result of `lines` (each timed, at least one): its segments
// {start, end, text, line} in their order with the LRC text lrc_for writes
// of them, engine "manual", language "zh", complete, no line to review.
// A line read without an end, or with one not after its start (another
// line at the same time), ends where the next later line starts, or the
// last ones kLastLineSeconds after they start.
Json hand_saved_result(const std::vector<LrcLine>& lines);

inline constexpr double kLastLineSeconds = 5.0;

}  // namespace kelvo::lyrics
