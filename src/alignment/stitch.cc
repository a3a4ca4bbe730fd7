/*
 * Sorts cues by start time and folds each one into the last output cue when the two look like one
 * phrase cut between recognition windows. Validation of every cue comes first, so the later
 * helpers can read start, end and text without checking again. In a single pass each cue is either
 * merged into the back of the output or appended as a copy. A merged cue becomes the left side of
 * the next test, so a chain of fragments can collapse into one. Merging rebuilds text, words and
 * window tags, then derives the quality fields from the merged words.
 */
#include "alignment/stitch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/quality.h"
#include "alignment/records.h"
#include "alignment/text.h"
#include "common/number_text.h"

namespace kelvo::alignment {

namespace {

// Negative, so a small overlap still counts as adjacent: with a current end of 10.00, a next start
// of 9.95 passes and 9.90 does not.
constexpr double kMinGap = -0.08;
constexpr double kMaxGap = 1.25;
// Both letter limits apply to the two texts together. This one is used only when both contain Han;
// a mixed pair gets the larger limit.
constexpr std::size_t kMaxHanLetters = 18;
constexpr std::size_t kMaxOtherLetters = 64;
constexpr std::size_t kShortFragment = 3;
// Neighbouring windows start this far apart; their ownership boundary lies
// one second into the later window.
constexpr double kWindowStride = 24.0;
constexpr double kBoundaryOffset = 1.0;
constexpr double kStrideTolerance = 0.001;
// The extra millionth absorbs floating-point error, so a nominal 0.12 s word still passes after
// its times are subtracted.
constexpr double kDuplicateMaxSeconds = 0.120001;
constexpr double kDuplicateNearBoundary = 0.030001;
constexpr double kDuplicateMaxProbability = 0.25;

void require_cue(const Json& cue) {
  if (!cue.is_object()) throw std::invalid_argument("cue is not an object");
  auto start = number_member(cue, "start");
  auto end = number_member(cue, "end");
  // Infinite or NaN times are refused here because a NaN start would break the ordering that the
  // stable sort relies on.
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end)) {
    throw std::invalid_argument("cue start and end must be finite numbers");
  }
  const Json* text = member(cue, "text");
  if (text == nullptr || !text->is_string()) throw std::invalid_argument("cue text must be a string");
  const Json* words = member(cue, "words");
  if (words != nullptr && !words->is_array()) throw std::invalid_argument("cue words must be an array");
}

std::u32string text_of(const Json& cue) { return decode_utf8_lossy(cue.at("text").get_ref<const std::string&>()); }

// Returns a reference into the cue, or to one shared empty array. It must not be used after the
// cue's words are replaced.
const Json& words_of(const Json& cue) {
  static const Json kNoWords = Json::array();
  const Json* words = member(cue, "words");
  return words == nullptr ? kNoWords : *words;
}

double start_of(const Json& cue) { return cue.at("start").get<double>(); }
double end_of(const Json& cue) { return cue.at("end").get<double>(); }

// Absent and null both mean "no window"; numbers compare by value.
bool same_window(const Json& a, const Json& b) {
  Json left = value_or_null(a, "_window");
  Json right = value_or_null(b, "_window");
  if (left.is_number() && right.is_number()) return left.get<double>() == right.get<double>();
  return left == right;
}

bool is_clipped(const Json& current, const Json& next) {
  return flag_or(current, "_right", false) || flag_or(next, "_left", false);
}

// Looks at the shorter side only: 2 and 9 letters qualify, 3 and 3 do not. Both sides must contain
// Han.
bool is_short_chinese(std::u32string_view current_text, std::u32string_view next_text) {
  return std::min(normal_length(current_text), normal_length(next_text)) < kShortFragment &&
         contains_han(current_text) && contains_han(next_text);
}

// Decides whether two neighbours in start order are one phrase. The current cue may already be a
// merged one, so the letter limit bounds the whole chain: Han texts of 10 and 8 letters join, and
// the resulting 18 then refuse even one more letter.
bool joins(const Json& current, const Json& next) {
  if (same_window(current, next)) return false;
  std::u32string current_text = text_of(current);
  std::u32string next_text = text_of(next);
  if (!is_clipped(current, next) && !is_short_chinese(current_text, next_text)) return false;
  double gap = start_of(next) - end_of(current);
  if (gap < kMinGap || gap > kMaxGap) return false;
  std::size_t letters = normal_length(current_text) + normal_length(next_text);
  bool both_han = contains_han(current_text) && contains_han(next_text);
  return letters <= (both_han ? kMaxHanLetters : kMaxOtherLetters);
}

// Collects the reasons of both cues without repeats, in first-seen order with those of the current
// cue first. Entries that are not strings are skipped.
std::vector<std::string> merged_reasons(const Json& current, const Json& next) {
  std::vector<std::string> reasons;
  auto add = [&reasons](const Json& cue) {
    const Json* list = member(cue, "reviewReasons");
    if (list == nullptr || !list->is_array()) return;
    for (const auto& reason : *list) {
      if (!reason.is_string()) continue;
      const auto& text = reason.get_ref<const std::string&>();
      if (std::find(reasons.begin(), reasons.end(), text) == reasons.end()) reasons.push_back(text);
    }
  };
  add(current);
  add(next);
  return reasons;
}

double duration_of(const Json& word) {
  return number_member(word, "end").value_or(0.0) - number_member(word, "start").value_or(0.0);
}

// One Han character recognised twice, by the end of one window and the start
// of the next, right at their shared ownership boundary.
bool is_duplicate_boundary_character(const Json& current, const Json& next, const Json& last_word,
                                     const Json& first_word) {
  auto current_window = number_member(current, "_window");
  auto next_window = number_member(next, "_window");
  if (!current_window || !next_window) return false;
  // Accepts only directly consecutive windows in forward order: 24 then 48 passes, while 0 then
  // 48, or 48 then 24, misses the stride.
  if (std::abs(*next_window - *current_window - kWindowStride) >= kStrideTolerance) return false;

  const Json* left_text = member(last_word, "word");
  const Json* right_text = member(first_word, "word");
  // Testing only the left side for a string is enough, since equal JSON values have the same type.
  if (left_text == nullptr || right_text == nullptr || !left_text->is_string() || *left_text != *right_text) {
    return false;
  }
  if (!is_han_character(decode_utf8_lossy(left_text->get_ref<const std::string&>()))) return false;

  // Both copies must be brief, improbable and estimated; one well-supported word is enough to
  // treat them as a real repetition. The presence test also guarantees that the lookups of end and
  // start below find their fields.
  for (const Json* word : {&last_word, &first_word}) {
    if (!number_member(*word, "start") || !number_member(*word, "end")) return false;
    double duration = duration_of(*word);
    if (duration < 0 || duration > kDuplicateMaxSeconds) return false;
    if (probability_of(*word) >= kDuplicateMaxProbability) return false;
    if (!flag_or(*word, "estimated", false)) return false;
  }
  // For a next window at 48 the boundary is 49.0, so a left end of 48.98 and a right start of
  // 49.01 pass. Closeness to the boundary alone would admit 48.97 and 49.03, which lie 0.06 apart,
  // hence the separate test between the two times.
  double boundary = *next_window + kBoundaryOffset;
  double left_end = last_word.at("end").get<double>();
  double right_start = first_word.at("start").get<double>();
  return std::abs(left_end - right_start) <= kDuplicateNearBoundary &&
         std::abs(left_end - boundary) <= kDuplicateNearBoundary &&
         std::abs(right_start - boundary) <= kDuplicateNearBoundary;
}

// Keeps the start and the other fields of the last word, and takes the later end and the higher
// probability. Ends of 49.00 and 49.10 with probabilities 0.1 and 0.2 give 49.10 and 0.2.
Json combined_word(const Json& last_word, const Json& first_word) {
  Json word = last_word;
  if (first_word.at("end").get<double>() > last_word.at("end").get<double>()) word["end"] = first_word.at("end");
  if (probability_of(first_word) > probability_of(last_word)) {
    word["probability"] = first_word.at("probability");
  }
  return word;
}

bool ends_with_ascii_letter(std::u32string_view text) { return !text.empty() && is_ascii_letter(text.back()); }
bool begins_with_ascii_letter(std::u32string_view text) { return !text.empty() && is_ascii_letter(text.front()); }

// Expects the merged words to be stored in the cue already. The thresholds test the rounded
// values, so the flags agree with the numbers written beside them.
void recompute_quality(Json& cue, bool review_asked, const std::vector<std::string>& reasons) {
  const Json& words = cue["words"];
  double coverage = round_to(anchor_coverage(words), 3);
  double confidence = round_to(mean_confidence(words), 3);
  bool anchored = coverage >= 0.8 && !has_repaired_word(words) && !has_missing_time(words);
  cue["anchorCoverage"] = coverage;
  cue["confidence"] = confidence;
  cue["timingQuality"] = anchored ? "anchored" : "estimated";
  // An earlier request for review survives the merge, and any reason forces one, even when
  // coverage and confidence are good.
  cue["review"] = review_asked || !reasons.empty() || coverage < 0.8 || confidence < 0.25;
  if (!reasons.empty()) cue["reviewReasons"] = reasons;
}

// Merges `next` into `current`, which may already hold several phrases.
void join_into(Json& current, const Json& next) {
  bool review_asked = flag_or(current, "review", false) || flag_or(next, "review", false);
  std::vector<std::string> reasons = merged_reasons(current, next);
  // Must be read before the erasures below. The hints belonged to the separate phrases, so they
  // are dropped and a reason is recorded instead, which also makes the merged cue ask for review.
  bool hinted = member(current, "alternativeText") || member(current, "secondaryAgrees") ||
                member(next, "alternativeText") || member(next, "secondaryAgrees");
  if (hinted && std::find(reasons.begin(), reasons.end(), kReasonStitched) == reasons.end()) {
    reasons.emplace_back(kReasonStitched);
  }
  current.erase("alternativeText");
  current.erase("secondaryAgrees");

  std::u32string next_text = text_of(next);
  // These refer into the records themselves, so the merged list is built in a separate array and
  // moved in only after the last read.
  const Json& current_words = words_of(current);
  const Json& next_words = words_of(next);
  Json words = Json::array();
  bool merged_duplicate = false;
  if (is_clipped(current, next) && !current_words.empty() && !next_words.empty() &&
      is_duplicate_boundary_character(current, next, current_words.back(), next_words.front())) {
    auto letters = normal_chars(std::u32string_view(next_text));
    // A next text without letters cannot drop the repeated character, so
    // both copies are kept and text and words stay consistent.
    if (!letters.empty()) {
      // Removes the first letter, not simply the first code point: in "，好吗" the letter is at
      // position 1, leaving "，吗". Leading punctuation stays.
      next_text.erase(letters.front().position, 1);
      // The two boundary words become one, so lists of 4 and 3 words give 6.
      for (std::size_t i = 0; i + 1 < current_words.size(); ++i) words.push_back(current_words[i]);
      words.push_back(combined_word(current_words.back(), next_words.front()));
      for (std::size_t i = 1; i < next_words.size(); ++i) words.push_back(next_words[i]);
      merged_duplicate = true;
    }
  }
  if (!merged_duplicate) {
    for (const auto& word : current_words) words.push_back(word);
    for (const auto& word : next_words) words.push_back(word);
  }

  std::u32string current_text = text_of(current);
  // Only two ASCII letters meeting need a space: "love" and "you" give "love you", while Han text,
  // or a side that already has a space there, is joined directly.
  std::u32string separator =
      ends_with_ascii_letter(current_text) && begins_with_ascii_letter(next_text) ? U" " : U"";
  current["text"] = encode_utf8(current_text + separator + next_text);
  current["end"] = next.at("end");
  current["words"] = std::move(words);
  // The merged cue now ends where the next one did, so its right edge and window must be that
  // cue's for the following comparison. The left flag stays that of the first piece.
  current["_right"] = value_or_null(next, "_right");
  current["_window"] = value_or_null(next, "_window");
  recompute_quality(current, review_asked, reasons);
}

}  // namespace

Json stitch_cues(const Json& cues) {
  if (!cues.is_array()) throw std::invalid_argument("cues must be an array");
  // Sorting pointers leaves the input untouched and copies a cue only when it enters the output.
  std::vector<const Json*> ordered;
  ordered.reserve(cues.size());
  for (const auto& cue : cues) {
    require_cue(cue);
    ordered.push_back(&cue);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Json* a, const Json* b) { return start_of(*a) < start_of(*b); });

  Json output = Json::array();
  for (const Json* cue : ordered) {
    if (!output.empty() && joins(output.back(), *cue)) {
      join_into(output.back(), *cue);
    } else {
      output.push_back(*cue);
    }
  }
  return output;
}

}  // namespace kelvo::alignment
