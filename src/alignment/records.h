// Reading the open lyric records (words and cues) that the library works on.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace kelvo::alignment {

// A member is set when present and none of: null, false, 0, "", [], {}.
bool is_set(const Json& value);
bool is_set(const Json& record, std::string_view key);

// The member, or nullptr when absent or `record` is no object.
const Json* member(const Json& record, std::string_view key);

// The member as a double when it is a JSON number.
std::optional<double> number_member(const Json& record, std::string_view key);

// `probability` with absent (or non-numeric) read as 0.
double probability_of(const Json& word);

// The member's value, null when absent.
Json value_or_null(const Json& record, std::string_view key);

// A word or cue is manually timed when any of the nine manual-timing
// flags is set.
bool _manual_word_time(const Json& record);

// The review reasons the library writes.
inline constexpr std::string_view kReasonEdgeRepaired =
    "首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对";
inline constexpr std::string_view kReasonMissingTime = "有字缺少有效时间，请试听核对";
inline constexpr std::string_view kReasonStitched = "窗口拼接后请试听确认整句";

}  // namespace kelvo::alignment
