// Quality fields shared by the cue-producing operations.
#pragma once

#include "common/json.h"

namespace kelvo::alignment {

// Words that were measured rather than estimated, over max(1, word count).
double anchor_coverage(const Json& words);
// Mean `probability` (absent 0), over max(1, word count).
double mean_confidence(const Json& words);
// Some word carries a set `timingRepair`.
bool has_repaired_word(const Json& words);
// Some estimated word lasts less than 0.008 s (no usable time).
bool has_missing_time(const Json& words);

// Durations below this are no time at all.
inline constexpr double kMinWordSeconds = 0.008;

}  // namespace kelvo::alignment
