// The lyric records every subsystem shares: Word, Cue, Result and Cache
// record. They stay open JSON objects end to end, so members that a
// producer sends and this code does not name (a gateway's extra cue fields)
// survive every copy; only named members are read, each with a default.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelvo::lyrics {

// A timed unit inside a cue: `word`, `start`, `end`, `estimated`,
// `probability`, `timingRepair`, `timingOriginal`, `timingManual`.
using Word = Json;
// One lyric line: `text`, `start`, `end`, `words`, `line`, `review`,
// `reviewReasons`, `timingQuality`, `anchorCoverage`, `confidence`,
// `timingRepairs`, `timingOriginalCue`, and the internal `_window`, `_left`,
// `_right`, which are removed before a cue list is published.
using Cue = Json;
// The lyric of one media version: `segments`, `lrc`, `engine`, `model`,
// `cloudModel`, `language`, `local_only`, `reviewCount`, `lyricsCleared`,
// `complete`, and on previews `recognitionPreview`, `recognizedUntil`,
// `quality`, `requestedQuality`, `effectiveQuality`, `alignmentVersion`,
// `recognitionVersion`.
using Result = Json;
// The persisted form of a Result: `complete`, `language`, `fingerprint`,
// `result`, `savedAt`, `manuallyCorrected`, `audioVersion`,
// `audioFingerprint`, `reusedFromMediaId`.
using CacheRecord = Json;

// The members any of which, when truthy, mark a word or cue as timed by
// hand. Hand-timed words are never moved by an automatic operation.
inline constexpr std::array<const char*, 9> MANUAL_TIMING_FIELDS = {
    "timingManual", "manualTiming", "timeEdited",     "timingEdited", "manuallyTimed",
    "pinned",       "timePinned",   "manuallyEdited", "userEdited"};

// The internal cue members.
inline constexpr std::array<const char*, 3> INTERNAL_CUE_FIELDS = {"_window", "_left", "_right"};

// The review reasons the system itself writes.
inline constexpr const char* REVIEW_EDGE_REPAIRED = "首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对";
inline constexpr const char* REVIEW_MISSING_TIMES = "有字缺少有效时间，请试听核对";
inline constexpr const char* REVIEW_STITCHED = "窗口拼接后请试听确认整句";
inline constexpr const char* REVIEW_OVERLAP = "相邻歌词时间重叠，保留原文和字词时间，需试听校对";

// Truthiness of a JSON value as the records use it: false, null, 0, "",
// [] and {} are false; everything else is true.
bool truthy(const Json& value);

// Member `name` of an object, or nullptr when absent or not an object.
const Json* member(const Json& record, std::string_view name);

// A numeric member as a double (booleans are not numbers), or `fallback`.
double number_or(const Json& record, std::string_view name, double fallback);

// A string member, or `fallback`.
std::string text_or(const Json& record, std::string_view name, std::string_view fallback);

// A boolean member (truthiness), or `fallback` when absent.
bool flag_or(const Json& record, std::string_view name, bool fallback);

// True when any manual-timing member of a word or cue is truthy.
bool is_manually_timed(const Json& record);

// A copy of `cue` without the internal members.
Cue public_cue(const Cue& cue);

// Adds `reason` to the cue's `reviewReasons` unless present (order of first
// appearance is kept) and sets `review` true.
void add_review_reason(Cue& cue, std::string_view reason);

}  // namespace kelvo::lyrics
