// Reading the open lyric records (words and cues) that the library works on.
#pragma once

#include <array>
#include <string_view>

#include "common/json.h"
#include "common/json_members.h"

namespace kelvo::alignment {

// `probability` with absent (or non-numeric) read as 0.
double probability_of(const Json& word);

// The members any of which, when truthy, mark a word or cue as timed by
// hand. Hand-timed words are never moved by an automatic operation.
inline constexpr std::array<std::string_view, 9> MANUAL_TIMING_FIELDS = {
    "timingManual", "manualTiming", "timeEdited",     "timingEdited", "manuallyTimed",
    "pinned",       "timePinned",   "manuallyEdited", "userEdited"};

// True when any of MANUAL_TIMING_FIELDS of a word or cue is truthy.
bool _manual_word_time(const Json& record);

// The review reasons the library writes.
inline constexpr std::string_view kReasonEdgeRepaired =
    "首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对";
inline constexpr std::string_view kReasonMissingTime = "有字缺少有效时间，请试听核对";
inline constexpr std::string_view kReasonStitched = "窗口拼接后请试听确认整句";

}  // namespace kelvo::alignment
