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
#include "common/json_members.h"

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

// The internal cue members.
inline constexpr std::array<const char*, 3> INTERNAL_CUE_FIELDS = {"_window", "_left", "_right"};

// The review reason of cues that overlap; alignment/records.h holds the
// reasons of the alignment steps.
inline constexpr const char* REVIEW_OVERLAP = "相邻歌词时间重叠，保留原文和字词时间，需试听校对";

// `cue` moved `offset` seconds along the timeline: its `start` and `end` and
// those of each of its `words`. `words` that is no array becomes []; a time
// that is not a number counts as 0.
Cue shifted_cue(Cue cue, double offset);

// A copy of `cue` without the internal members.
Cue public_cue(const Cue& cue);

// Adds `reason` to the cue's `reviewReasons` unless present (order of first
// appearance is kept) and sets `review` true.
void add_review_reason(Cue& cue, std::string_view reason);

}  // namespace kelvo::lyrics
