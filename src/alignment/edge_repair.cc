/*
 * Corrects estimated letters at the start or end of a line when their run is implausibly long or
 * squeezed to almost nothing. Words are split into letters that remember their source word, and
 * the outer estimated runs are judged beside the nearest measured letter, the anchor. New times
 * come from separate evidence words if their text matches around the edge, otherwise from an even
 * spread next to the anchor. Accepted times go into the letters first and are written back to the
 * words at the end. The cue-level function wraps this and refreshes the cue's own times and review
 * fields.
 */
#include "alignment/edge_repair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "alignment/quality.h"
#include "alignment/records.h"
#include "alignment/text.h"
#include "common/number_text.h"

namespace kelvo::alignment {

namespace {

// Letters below this probability count as unreliable anchors or as missing.
constexpr double kMinAnchorProbability = 0.04;
// A squeezed run counts as suspect only beside an anchor at least this sure.
constexpr double kMissingAnchorProbability = 0.6;
// Longest run, in letters, that can count as a squeezed edge.
constexpr std::size_t kMaxMissingRun = 3;
// A run is too long beyond max(3.5 s, 1.2 s per letter).
constexpr double kMinSuspectSpan = 3.5;
constexpr double kSecondsPerLetter = 1.2;
// Runs whose letters are all at least this sure keep their estimate.
constexpr double kConfidentProbability = 0.85;
// Upper limit in seconds on how far the evidence span reaches from the anchor towards the run.
constexpr double kMaxEvidenceReach = 8.0;
constexpr double kEvidenceWordMargin = 0.5;
constexpr double kMaxEvidenceSpan = 20.0;
// Number of letters next to the run, anchor included, that supply the local letter length and
// bound the evidence span.
constexpr std::size_t kVicinityLetters = 5;
// Longer letters are probably held notes or errors and are kept out of the median.
constexpr double kMaxVicinityDuration = 1.2;
constexpr double kDefaultMedianDuration = 0.4;
constexpr double kMinEstimateStep = 0.24;
constexpr double kMaxEstimateStep = 1.2;
constexpr double kMinEvidenceProbability = 0.15;
// Overlap in seconds tolerated between neighbouring evidence letters, and between the evidence run
// and the anchor.
constexpr double kEvidenceOverlap = 0.03;
constexpr double kEvidenceMaxPause = 1.25;
// Largest distance in seconds between the anchor and its counterpart in the evidence. It keeps a
// repeated phrase elsewhere in the audio from being taken for this one.
constexpr double kMaxAnchorDistance = 0.65;
constexpr double kMinMove = 0.03;

// A missing or non-numeric time reads as 0.0 here, so callers that care must check first, as
// _acoustic_chars does.
double start_of(const Json& letter) { return number_member(letter, "start").value_or(0.0); }
double end_of(const Json& letter) { return number_member(letter, "end").value_or(0.0); }
double duration_of(const Json& letter) { return end_of(letter) - start_of(letter); }

bool is_finite_number(const Json* value) { return value != nullptr && value->is_number() && std::isfinite(value->get<double>()); }

std::optional<std::size_t> source_index(const Json& letter) {
  const Json* index = member(letter, "_sourceIndex");
  if (index == nullptr || !index->is_number_integer() || index->get<std::int64_t>() < 0) return std::nullopt;
  return index->get<std::size_t>();
}

// The run must not be empty, since its last letter is read at run_end - 1.
double run_span(const Json& letters, const SuspectEdge& edge) {
  return end_of(letters[edge.run_end - 1]) - start_of(letters[edge.run_begin]);
}

std::size_t run_length(const SuspectEdge& edge) { return edge.run_end - edge.run_begin; }

bool run_has_unsure_letter(const Json& letters, const SuspectEdge& edge) {
  for (std::size_t i = edge.run_begin; i < edge.run_end; ++i) {
    if (probability_of(letters[i]) < kConfidentProbability) return true;
  }
  return false;
}

// A run kept for inspection: not empty, not the whole line, nothing manual,
// next to an anchor with a duration and some confidence.
std::optional<SuspectEdge> inspectable_run(const Json& letters, SuspectEdge edge) {
  std::size_t n = letters.size();
  // A run covering the whole line has no measured letter to hang on to.
  if (edge.run_begin >= edge.run_end || run_length(edge) == n) return std::nullopt;
  const Json& anchor = letters[edge.anchor];
  if (_manual_word_time(anchor)) return std::nullopt;
  for (std::size_t i = edge.run_begin; i < edge.run_end; ++i) {
    if (_manual_word_time(letters[i])) return std::nullopt;
  }
  // An anchor that is itself too short or too unsure gives no reliable point to place letters
  // against.
  if (duration_of(anchor) < kMinWordSeconds || probability_of(anchor) < kMinAnchorProbability) return std::nullopt;
  return edge;
}

// Two shapes are suspect: a run stretched too long for its letters, and a short run collapsed to
// nearly no time although a letter in it was hardly recognised and the anchor is sure.
bool is_suspect(const Json& letters, const SuspectEdge& edge) {
  double span = run_span(letters, edge);
  double m = static_cast<double>(run_length(edge));
  bool has_missing_letter = false;
  for (std::size_t i = edge.run_begin; i < edge.run_end; ++i) {
    if (probability_of(letters[i]) < kMinAnchorProbability) has_missing_letter = true;
  }
  bool missing_edge = span < kMinWordSeconds && run_length(edge) <= kMaxMissingRun && has_missing_letter &&
                      probability_of(letters[edge.anchor]) >= kMissingAnchorProbability;
  // Four letters may last max(3.5, 4 x 1.2) = 4.8 s before the run is suspect.
  return span > std::max(kMinSuspectSpan, kSecondsPerLetter * m) || missing_edge;
}

std::u32string letter_text(const Json& letter) {
  const Json* word = member(letter, "word");
  return word != nullptr && word->is_string() ? decode_utf8_lossy(word->get_ref<const std::string&>()) : U"";
}

// One place in the evidence whose text matches, kept so that candidates can be compared by anchor
// distance in seconds and then by probability.
struct Occurrence {
  Json selected;  // m evidence letters
  double distance;
  double mean_probability;
};

// Accepts the letters only as a whole: one that is estimated, unsure, too short or outside the
// audio rejects the occurrence.
bool evidence_letters_fit(const Json& selected, double audio_start, double audio_end) {
  for (const auto& letter : selected) {
    double start = start_of(letter);
    double end = end_of(letter);
    if (flag_or(letter, "estimated", false) || probability_of(letter) < kMinEvidenceProbability ||
        end - start < kMinWordSeconds || !(audio_start <= start && start <= end && end <= audio_end)) {
      return false;
    }
  }
  for (std::size_t k = 1; k < selected.size(); ++k) {
    double previous_end = end_of(selected[k - 1]);
    double next_start = start_of(selected[k]);
    // After a letter ending at 4.00 the next may start between 3.97 and 5.25.
    if (previous_end - next_start > kEvidenceOverlap || next_start - previous_end > kEvidenceMaxPause) return false;
  }
  return true;
}

// Takes a copy because it sorts. An even count gives the mean of the two middle values.
double median(std::vector<double> values) {
  if (values.empty()) return kDefaultMedianDuration;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

// The times are in run order, one pair per letter. The method is a view, so it must point at text
// that outlives this object, such as a literal.
struct NewTimes {
  std::vector<std::pair<double, double>> times;  // per run letter
  std::string_view method;
};

// Evenly spaced letters next to the anchor, a step derived from the
// measured letters nearby. nullopt when the edge stays as it is.
std::optional<NewTimes> bounded_estimate(const Json& letters, const SuspectEdge& edge, double audio_start,
                                         double audio_end) {
  // If the recogniser was sure of all the letters, their present times are kept even though the
  // run looks odd.
  if (!run_has_unsure_letter(letters, edge)) return std::nullopt;
  std::size_t n = letters.size();
  // The vicinity lies on the anchor's side of the run, so the letters being repaired do not
  // influence their own step.
  std::size_t first, last;  // vicinity [first, last)
  if (edge.side == EdgeSide::kPrefix) {
    first = edge.run_end;
    last = std::min(n, edge.run_end + kVicinityLetters);
  } else {
    first = edge.run_begin >= kVicinityLetters ? edge.run_begin - kVicinityLetters : 0;
    last = edge.run_begin;
  }
  std::vector<double> durations;
  for (std::size_t i = first; i < last; ++i) {
    double duration = duration_of(letters[i]);
    if (!flag_or(letters[i], "estimated", false) && duration >= kMinWordSeconds && duration <= kMaxVicinityDuration) {
      durations.push_back(duration);
    }
  }
  // Three times the median, held between 0.24 and 1.2 s: a median of 0.2 gives 0.6, one of 0.05 is
  // raised to 0.24, and the default 0.4 gives 1.2.
  double step = std::min(kMaxEstimateStep, std::max(kMinEstimateStep, 3 * median(std::move(durations))));
  double m = static_cast<double>(run_length(edge));
  const Json& anchor = letters[edge.anchor];
  double lower, upper;
  if (edge.side == EdgeSide::kPrefix) {
    // The run ends where the anchor starts and extends backwards: three letters with step 0.6
    // before an anchor at 12.0 take 10.2 to 12.0.
    upper = std::min(audio_end, start_of(anchor));
    lower = std::max(audio_start, upper - m * step);
  } else {
    // Mirror image for a suffix, which starts at the anchor's end and extends forwards.
    lower = std::max(audio_start, end_of(anchor));
    upper = std::min(audio_end, lower + m * step);
  }
  // The anchor touches or passes the limit of the audio, so there is no room for the run.
  if (upper <= lower) return std::nullopt;
  // The audio limit may have cut the range, so the step is taken again from what is left: 11.1 to
  // 12.0 for three letters gives 0.3 each.
  step = (upper - lower) / m;
  NewTimes result{{}, "bounded_estimate"};
  for (std::size_t k = 0; k < run_length(edge); ++k) {
    double kd = static_cast<double>(k);
    result.times.emplace_back(lower + kd * step, lower + (kd + 1) * step);
  }
  return result;
}

// Expects exactly the run's letters in matched, at least one, as _matching_edge_evidence returns
// them.
NewTimes evidence_times(const Json& letters, const SuspectEdge& edge, const Json& matched, double audio_start,
                        double audio_end) {
  NewTimes result{{}, "independent_word_timestamps"};
  for (const auto& letter : matched) {
    result.times.emplace_back(std::max(audio_start, start_of(letter)), std::min(audio_end, end_of(letter)));
  }
  const Json& anchor = letters[edge.anchor];
  // Evidence may overlap the anchor slightly, so the letter touching it is trimmed to the anchor's
  // edge.
  if (edge.side == EdgeSide::kPrefix) {
    auto& last = result.times.back().second;
    last = std::min(last, start_of(anchor));
  } else {
    auto& first = result.times.front().first;
    first = std::max(first, end_of(anchor));
  }
  return result;
}

// Rejects the whole proposal if any letter would have no duration, which trimming can cause, or if
// no start or end moves by at least 0.03 s.
bool worth_applying(const Json& letters, const SuspectEdge& edge, const NewTimes& proposal) {
  bool moves = false;
  for (std::size_t k = 0; k < proposal.times.size(); ++k) {
    auto [start, end] = proposal.times[k];
    if (end <= start) return false;
    const Json& letter = letters[edge.run_begin + k];
    if (std::abs(start - start_of(letter)) >= kMinMove || std::abs(end - end_of(letter)) >= kMinMove) moves = true;
  }
  return moves;
}

Json time_pair(double start, double end) { return Json{{"start", start}, {"end", end}}; }

// Changes the letters in place but leaves the words alone; write_back carries the result over
// later.
Json apply_repair(Json& letters, const SuspectEdge& edge, const NewTimes& proposal) {
  std::string repair = "estimated_" + std::string(edge_name(edge.side)) + "_" + std::string(proposal.method);
  // Built before the loop below, because it needs the old times of the run.
  Json record = {{"edge", edge_name(edge.side)},
                 {"method", proposal.method},
                 {"startBefore", round_to(start_of(letters[edge.run_begin]), 3)},
                 {"endBefore", round_to(end_of(letters[edge.run_end - 1]), 3)},
                 {"startAfter", round_to(proposal.times.front().first, 3)},
                 {"endAfter", round_to(proposal.times.back().second, 3)}};
  for (std::size_t k = 0; k < proposal.times.size(); ++k) {
    Json& letter = letters[edge.run_begin + k];
    // Must be taken before the new times overwrite the letter.
    Json original = time_pair(round_to(start_of(letter), 3), round_to(end_of(letter), 3));
    letter["start"] = proposal.times[k].first;
    letter["end"] = proposal.times[k].second;
    letter["timingRepair"] = repair;
    letter["timingOriginal"] = std::move(original);
    // The letter stays estimated even when its times come from evidence, so it does not count as
    // measured afterwards.
    letter["estimated"] = true;
  }
  return record;
}

// Rewrites every word one of whose letters carries a repair.
void write_back(Json& words, const Json& letters) {
  std::size_t i = 0;
  while (i < letters.size()) {
    // Dereferenced without a check, so the letters must come from _acoustic_chars, which sets the
    // index on all of them.
    std::size_t index = *source_index(letters[i]);
    std::size_t j = i;
    const Json* repair = nullptr;
    // Letters of one word are adjacent, so a word is one stretch i .. j-1. The first repair found
    // in it is used for the whole word.
    for (; j < letters.size() && source_index(letters[j]) == index; ++j) {
      const Json* field = member(letters[j], "timingRepair");
      if (repair == nullptr && field != nullptr) repair = field;
    }
    if (repair != nullptr) {
      Json& word = words[index];
      // Saved before the next lines replace the word's times. The at() calls cannot fail here,
      // because _acoustic_chars has already required both fields.
      Json original = {{"start", word.at("start")}, {"end", word.at("end")}};
      word["start"] = round_to(start_of(letters[i]), 3);
      word["end"] = round_to(end_of(letters[j - 1]), 3);
      word["estimated"] = true;
      word["timingRepair"] = *repair;
      word["timingOriginal"] = std::move(original);
    }
    i = j;
  }
}

// Earlier reasons are kept: an array is copied and a non-empty string becomes its first entry,
// while other types are dropped. The new reason is not added twice.
Json review_reasons_with(const Json& cue, std::string_view reason) {
  Json reasons = Json::array();
  const Json* earlier = member(cue, "reviewReasons");
  if (earlier != nullptr && earlier->is_array()) {
    reasons = *earlier;
  } else if (earlier != nullptr && earlier->is_string() && !earlier->get_ref<const std::string&>().empty()) {
    reasons.push_back(*earlier);
  }
  Json wanted = std::string(reason);
  if (std::find(reasons.begin(), reasons.end(), wanted) == reasons.end()) reasons.push_back(wanted);
  return reasons;
}

}  // namespace

std::string_view edge_name(EdgeSide side) { return side == EdgeSide::kPrefix ? "prefix" : "suffix"; }

// All or nothing: a single malformed word, such as one with a non-finite time or an end before its
// start, gives an empty list, which callers take as nothing to repair.
Json _acoustic_chars(const Json& words) {
  Json letters = Json::array();
  if (!words.is_array()) return letters;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Json& word = words[i];
    if (!word.is_object()) return Json::array();
    const Json* text = member(word, "word");
    if (text != nullptr && !text->is_string()) return Json::array();
    auto chars = normal_chars(std::string_view(text == nullptr ? std::string() : text->get_ref<const std::string&>()));
    // Words without letters are passed over before their times are checked, so punctuation may
    // come without times.
    if (chars.empty()) continue;
    const Json* start = member(word, "start");
    const Json* end = member(word, "end");
    const Json* probability = member(word, "probability");
    if (!is_finite_number(start) || !is_finite_number(end) || end->get<double>() < start->get<double>()) {
      return Json::array();
    }
    if (probability != nullptr && !is_finite_number(probability)) return Json::array();
    double s = start->get<double>();
    double e = end->get<double>();
    double n = static_cast<double>(chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
      double kd = static_cast<double>(k);
      // Copying the word passes its estimated flag, probability and manual marks to all its
      // letters. A run of estimated letters therefore holds whole words.
      Json letter = word;
      letter["word"] = encode_utf8(chars[k].letter);
      // The word's time is shared evenly: two letters in 2.0 to 2.6 get 2.0 to 2.3 and 2.3 to 2.6.
      letter["start"] = s + (e - s) * kd / n;
      letter["end"] = s + (e - s) * (kd + 1) / n;
      // Index into the original words, counting those passed over, so write_back finds the right
      // one.
      letter["_sourceIndex"] = i;
      letters.push_back(std::move(letter));
    }
  }
  return letters;
}

std::vector<SuspectEdge> _suspect_estimated_edges(const Json& letters) {
  std::vector<SuspectEdge> edges;
  std::size_t n = letters.is_array() ? letters.size() : 0;
  // A run and its anchor need at least two letters.
  if (n < 2) return edges;
  // Ends on the first measured letter, which is the anchor of the prefix run; it equals n when all
  // letters are estimated.
  std::size_t prefix_end = 0;
  while (prefix_end < n && flag_or(letters[prefix_end], "estimated", false)) ++prefix_end;
  std::size_t suffix_begin = n;
  while (suffix_begin > 0 && flag_or(letters[suffix_begin - 1], "estimated", false)) --suffix_begin;

  // A run covering every letter has no anchor; the bounds checks below
  // keep anchor indices inside the list.
  if (prefix_end < n) {
    // An empty run is possible here, when the line begins with a measured letter, and is dropped
    // by inspectable_run.
    if (auto edge = inspectable_run(letters, {0, prefix_end, prefix_end, EdgeSide::kPrefix})) {
      if (is_suspect(letters, *edge)) edges.push_back(*edge);
    }
  }
  if (suffix_begin > 0) {
    if (auto edge = inspectable_run(letters, {suffix_begin, n, suffix_begin - 1, EdgeSide::kSuffix})) {
      if (is_suspect(letters, *edge)) edges.push_back(*edge);
    }
  }
  return edges;
}

// Finds the stretch of audio worth recognising again to get evidence for the suspect edges.
// Returns nullopt when no edge needs it or no usable range is left.
std::optional<std::pair<double, double>> _edge_evidence_span(const Json& letters, double audio_start,
                                                             double audio_end) {
  struct Retained {
    double lower, upper, span;
  };
  std::vector<Retained> retained;
  std::size_t n = letters.is_array() ? letters.size() : 0;
  // Earliest start / latest end among the letters of one source word.
  auto word_bounds = [&letters, n](std::size_t letter_index) {
    auto index = source_index(letters[letter_index]);
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      // A letter without a source index stands alone, so its own times are the bounds.
      if (i != letter_index && (!index || source_index(letters[i]) != index)) continue;
      earliest = std::min(earliest, start_of(letters[i]));
      latest = std::max(latest, end_of(letters[i]));
    }
    return std::pair{earliest, latest};
  };
  for (const auto& edge : _suspect_estimated_edges(letters)) {
    // Such runs would not get a bounded estimate either.
    if (!run_has_unsure_letter(letters, edge)) continue;
    double m = static_cast<double>(run_length(edge));
    // Grows with the run between 3.5 and 8 s: two letters reach 3.5, five reach 6.0, and seven are
    // cut from 8.4 to 8.0.
    double reach = std::min(kMaxEvidenceReach, std::max(kMinSuspectSpan, kSecondsPerLetter * m));
    double lower, upper;
    if (edge.side == EdgeSide::kPrefix) {
      lower = std::max(audio_start, start_of(letters[edge.anchor]) - reach);
      std::size_t last = std::min(n, edge.run_end + kVicinityLetters) - 1;
      // Runs to the end of the whole source word plus a margin, so that the last word is not cut
      // in the middle.
      upper = std::min(audio_end, word_bounds(last).second + kEvidenceWordMargin);
    } else {
      std::size_t first = edge.run_begin >= kVicinityLetters ? edge.run_begin - kVicinityLetters : 0;
      lower = std::max(audio_start, word_bounds(first).first - kEvidenceWordMargin);
      upper = std::min(audio_end, end_of(letters[edge.anchor]) + reach);
    }
    if (upper - lower > 0 && upper - lower <= kMaxEvidenceSpan) {
      retained.push_back({lower, upper, run_span(letters, edge)});
    }
  }
  if (retained.empty()) return std::nullopt;
  double lowest = retained.front().lower;
  double highest = retained.front().upper;
  for (const auto& range : retained) {
    lowest = std::min(lowest, range.lower);
    highest = std::max(highest, range.upper);
  }
  // Ranges of 0 to 8 and 10 to 19 are joined into 0 to 19. With 15 to 24 as the second, the joined
  // 24 s would exceed the limit and one edge has to be chosen.
  if (highest - lowest <= kMaxEvidenceSpan) return std::pair{lowest, highest};
  const Retained* widest = &retained.front();
  for (const auto& range : retained) {
    // The edge with the longest run in time wins; on a tie the earlier entry, the prefix, stays.
    if (range.span > widest->span) widest = &range;
  }
  return std::pair{widest->lower, widest->upper};
}

// Looks for the run plus up to three letters on the anchor's side in the evidence text, and
// returns the evidence letters for the run alone.
std::optional<Json> _matching_edge_evidence(const Json& letters, const SuspectEdge& edge, const Json& evidence,
                                            double audio_start, double audio_end) {
  if (evidence.is_null() || !letters.is_array()) return std::nullopt;
  // The edge comes from the caller, so its indices and the anchor's place right beside the run are
  // verified before any letter is read.
  bool inside = edge.run_begin < edge.run_end && edge.run_end <= letters.size() && edge.anchor < letters.size() &&
                (edge.side == EdgeSide::kPrefix ? edge.anchor == edge.run_end : edge.anchor + 1 == edge.run_begin);
  if (!inside) return std::nullopt;
  Json evidence_letters = _acoustic_chars(evidence);
  if (evidence_letters.empty()) return std::nullopt;
  std::size_t n = letters.size();
  std::size_t left, right;  // context [left, right)
  if (edge.side == EdgeSide::kPrefix) {
    left = edge.run_begin;
    right = std::min(n, edge.run_end + 3);
  } else {
    left = edge.run_begin >= 3 ? edge.run_begin - 3 : 0;
    right = edge.run_end;
  }
  std::size_t m = right - left;
  std::u32string context;
  for (std::size_t i = left; i < right; ++i) {
    for (char32_t c : letter_text(letters[i])) context += lower_form(c);
  }
  // Fewer than three characters would match by chance too easily.
  if (context.size() < 3) return std::nullopt;
  std::u32string evidence_text;
  for (const auto& letter : evidence_letters) evidence_text += letter_text(letter);

  const Json& anchor = letters[edge.anchor];
  std::optional<Occurrence> best;
  // Searching on from p + 1 also finds occurrences that overlap the previous one.
  for (std::size_t p = evidence_text.find(context); p != std::u32string::npos; p = evidence_text.find(context, p + 1)) {
    if (p + m > evidence_letters.size()) continue;
    Json selected = Json::array();
    for (std::size_t k = 0; k < m; ++k) selected.push_back(evidence_letters[p + k]);
    if (!evidence_letters_fit(selected, audio_start, audio_end)) continue;
    // The evidence's counterpart of the anchor. The side that touches the run is compared: the
    // start for a prefix, the end for a suffix.
    const Json& reference = selected[edge.anchor - left];
    double distance = edge.side == EdgeSide::kPrefix ? std::abs(start_of(reference) - start_of(anchor))
                                                     : std::abs(end_of(reference) - end_of(anchor));
    if (distance > kMaxAnchorDistance) continue;
    if (edge.side == EdgeSide::kPrefix) {
      // The evidence may not push the run's last letter more than 0.03 s into the anchor, which
      // keeps its own time.
      if (end_of(selected[edge.run_end - 1 - left]) - start_of(anchor) > kEvidenceOverlap) continue;
    } else {
      if (end_of(anchor) - start_of(selected[edge.run_begin - left]) > kEvidenceOverlap) continue;
    }
    double total = 0;
    for (const auto& letter : selected) total += probability_of(letter);
    double mean = total / static_cast<double>(m);
    // The occurrence nearest the anchor wins; at equal distance the higher mean probability
    // decides.
    if (!best || distance < best->distance || (distance == best->distance && mean > best->mean_probability)) {
      best = Occurrence{std::move(selected), distance, mean};
    }
  }
  if (!best) return std::nullopt;
  Json repaired = Json::array();
  // The context letters helped to find the place and are left out here, so measured letters keep
  // their times.
  for (std::size_t i = edge.run_begin; i < edge.run_end; ++i) repaired.push_back(best->selected[i - left]);
  return repaired;
}

RepairedWords repair_estimated_edges(const Json& words, double audio_start, double audio_end, const Json& evidence) {
  // Starts as a copy of the input, so all early returns hand back the words unchanged.
  RepairedWords result{words, Json::array()};
  Json letters = _acoustic_chars(words);
  if (letters.empty() || !std::isfinite(audio_start) || !std::isfinite(audio_end) || audio_end < audio_start) {
    return result;
  }
  // The edges are found once, before any change. A repair touches estimated run letters and not
  // the anchors, so the second edge still holds after the first is repaired.
  for (const auto& edge : _suspect_estimated_edges(letters)) {
    std::optional<NewTimes> proposal;
    // Evidence takes precedence. If its times are then judged not worth applying, the edge is left
    // alone and no estimate is tried.
    if (auto matched = _matching_edge_evidence(letters, edge, evidence, audio_start, audio_end)) {
      proposal = evidence_times(letters, edge, *matched, audio_start, audio_end);
    } else {
      proposal = bounded_estimate(letters, edge, audio_start, audio_end);
    }
    if (!proposal || !worth_applying(letters, edge, *proposal)) continue;
    result.repairs.push_back(apply_repair(letters, edge, *proposal));
  }
  if (result.repairs.empty()) return result;
  write_back(result.words, letters);
  return result;
}

RepairedCue repair_estimated_cue(const Json& cue, std::optional<double> audio_start, std::optional<double> audio_end,
                                 const Json& evidence) {
  RepairedCue result{cue, Json::array()};
  const Json* words = member(cue, "words");
  if (words == nullptr || !words->is_array() || words->empty() || _manual_word_time(cue)) return result;
  double start = audio_start.value_or(0.0);
  // With no end from the caller or the cue, NaN makes repair_estimated_edges return without
  // repairs, since it requires finite bounds.
  double end = audio_end ? *audio_end
                         : number_member(cue, "end").value_or(std::numeric_limits<double>::quiet_NaN());
  RepairedWords repaired = repair_estimated_edges(*words, start, end, evidence);
  if (repaired.repairs.empty()) return result;

  Json& copy = result.cue;
  // Read from the input cue, because the copy's times are replaced just below.
  Json original = {{"start", value_or_null(cue, "start")}, {"end", value_or_null(cue, "end")}};
  copy["words"] = repaired.words;
  copy["start"] = value_or_null(repaired.words.front(), "start");
  copy["end"] = value_or_null(repaired.words.back(), "end");
  copy["review"] = true;
  copy["timingQuality"] = "estimated";
  copy["anchorCoverage"] = round_to(anchor_coverage(repaired.words), 3);
  // An original saved by an earlier repair is kept, so the field goes on holding the first times.
  if (!copy.contains("timingOriginalCue")) copy["timingOriginalCue"] = std::move(original);
  copy["timingRepairs"] = repaired.repairs;
  copy["reviewReasons"] = review_reasons_with(cue, kReasonEdgeRepaired);
  // Moved last, after the copy into timingRepairs has been made.
  result.repairs = std::move(repaired.repairs);
  return result;
}

}  // namespace kelvo::alignment
