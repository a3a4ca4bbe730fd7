// Repair of unreliable edge timings: runs of estimated letters at the start
// (prefix) or end (suffix) of a line that adjoin a measured anchor letter and
// are implausibly long or have no duration get new times, from the matching
// letters of an independent recognition (evidence) when they fit, otherwise
// from a bounded estimate next to the anchor. Manually timed words never move.
//
// Every function is pure: arguments are never modified.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kelvo::alignment {

enum class EdgeSide { kPrefix, kSuffix };

std::string_view edge_name(EdgeSide side);  // "prefix" / "suffix"

// Letters [run_begin, run_end) whose anchor is the letter right after a
// prefix run or right before a suffix run.
struct SuspectEdge {
  std::size_t run_begin;
  std::size_t run_end;
  std::size_t anchor;
  EdgeSide side;
  bool operator==(const SuspectEdge&) const = default;
};

struct RepairedWords {
  Json words;    // copies of the input words, repaired ones rewritten
  Json repairs;  // one repair record per repaired edge
};

struct RepairedCue {
  Json cue;
  Json repairs;
};

// One letter record per normalised letter of every word: a copy of the word
// with `word` set to the lower-case letter, an equal share of the word's
// span, and `_sourceIndex`. Empty when any word is malformed (text not a
// string; times missing, not finite or reversed; probability not a number).
Json _acoustic_chars(const Json& words);

// The suspect prefix run (if any) followed by the suspect suffix run.
std::vector<SuspectEdge> _suspect_estimated_edges(const Json& letters);

// The stretch of audio, at most 20 s, that a second recognition would have
// to cover to give evidence for the suspect edges; nullopt when none.
std::optional<std::pair<double, double>> _edge_evidence_span(const Json& letters, double audio_start,
                                                             double audio_end);

// The evidence letters that take the place of the run of `edge`; nullopt
// when no occurrence of the edge's context in the evidence fits.
std::optional<Json> _matching_edge_evidence(const Json& letters, const SuspectEdge& edge, const Json& evidence,
                                            double audio_start, double audio_end);

// Repairs the suspect edges of `words` inside audio_start .. audio_end.
// `evidence` is a word list or null.
RepairedWords repair_estimated_edges(const Json& words, double audio_start, double audio_end,
                                     const Json& evidence = nullptr);

// Applies the repair to one cue; the audio bounds default to 0 and the
// cue's `end`. A manually timed cue or one without words comes back as an
// unchanged copy.
RepairedCue repair_estimated_cue(const Json& cue, std::optional<double> audio_start = std::nullopt,
                                 std::optional<double> audio_end = std::nullopt, const Json& evidence = nullptr);

}  // namespace kelvo::alignment
