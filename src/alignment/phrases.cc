/*
 * Cuts a window's aligned text into phrases and turns the owned part of each into a cue.
 * LetterLine pairs normalised letter i with word i, and PhraseRange and Cuts count in that same
 * index. find_cuts marks hard cuts, which divide the line into spans, and soft cuts, which are
 * merely cheaper. SpanPlanner then picks the cheapest division of each span, and merge_orphans
 * goes over the complete list last. Ownership is applied only afterwards, in phrase_cue, so the
 * owner range has no influence on where phrases are cut.
 */
#include "alignment/phrases.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "alignment/quality.h"
#include "alignment/records.h"
#include "alignment/text.h"
#include "common/number_text.h"

namespace kelvo::alignment {

namespace {

constexpr double kMaxPause = 1.25;
constexpr std::size_t kHanMaximum = 18;
constexpr double kHanTarget = 12;
constexpr std::size_t kOtherMaximum = 64;
constexpr double kOtherTarget = 40;
constexpr double kPhraseCost = 0.6;
constexpr std::size_t kShortPhrase = 3;
constexpr double kShortPhraseCost = 5;
constexpr double kHardBoundaryCost = 3;
constexpr double kMaxPauseBonus = 1.7;
constexpr double kPauseWeight = 3;
constexpr double kShortRestCost = 5;
constexpr double kInnerPauseGrace = 0.25;
constexpr double kMaxInnerPausePenalty = 2;
constexpr double kMinCoverage = 0.8;
constexpr double kMinConfidence = 0.25;

// The letters of a text with their timings and cut kinds.
class LetterLine {
 public:
  // Word i times normalised letter i; characters between the letters have no word of their own,
  // and surplus words are ignored. The count is checked first so that words[i] stays in range
  // below.
  LetterLine(const std::string& text, const Json& words) : points_(decode_utf8_lossy(text)) {
    for (const auto& letter : normal_chars(std::u32string_view(points_))) positions_.push_back(letter.position);
    if (!words.is_array() || words.size() < positions_.size()) {
      throw std::invalid_argument("words must hold one aligned word per letter");
    }
    for (std::size_t i = 0; i < positions_.size(); ++i) {
      auto start = number_member(words[i], "start");
      auto end = number_member(words[i], "end");
      if (!start || !end) throw std::invalid_argument("aligned words need numeric start and end");
      starts_.push_back(*start);
      ends_.push_back(*end);
    }
  }

  std::size_t size() const { return positions_.size(); }
  double start(std::size_t i) const { return starts_[i]; }
  double end(std::size_t i) const { return ends_[i]; }
  // Start of letter i minus end of letter i - 1.
  double gap(std::size_t i) const { return starts_[i] - ends_[i - 1]; }
  char32_t point(std::size_t i) const { return points_[positions_[i]]; }
  bool is_han(std::size_t i) const { return HAN.contains(point(i)); }
  const std::u32string& points() const { return points_; }
  // The code-point offset just after letter i.
  std::size_t offset_after(std::size_t i) const { return positions_[i] + 1; }

  // The text strictly between letters i - 1 and i.
  std::u32string_view between(std::size_t i) const {
    // Needs i >= 1; empty when the two letters touch in the text.
    return std::u32string_view(points_).substr(positions_[i - 1] + 1, positions_[i] - positions_[i - 1] - 1);
  }
  // The text from letter first through letter last.
  std::u32string_view text(std::size_t first, std::size_t last) const {
    return std::u32string_view(points_).substr(positions_[first], positions_[last] - positions_[first] + 1);
  }
  bool phrase_has_han(const PhraseRange& phrase) const { return contains_han(text(phrase.begin, phrase.end - 1)); }

 private:
  std::u32string points_;
  std::vector<std::size_t> positions_;
  std::vector<double> starts_;
  std::vector<double> ends_;
};

// Both vectors have one entry more than there are letters, since index n stands for the end of the
// line.
struct Cuts {
  std::vector<bool> hard;  // index i: a cut before letter i that phrases never cross
  std::vector<bool> soft;  // index i: a cut before letter i that costs nothing extra
};

Cuts find_cuts(const LetterLine& line, const WordSegmenter& segmenter) {
  std::size_t n = line.size();
  Cuts cuts{std::vector<bool>(n + 1, false), std::vector<bool>(n + 1, false)};
  // With the line's end marked as hard, ranges_of closes the last span without a special case.
  cuts.hard[0] = cuts.hard[n] = true;
  std::vector<bool> token_end(line.points().size() + 1, false);
  for (std::size_t end : segmenter.token_ends(line.points())) {
    if (end < token_end.size()) token_end[end] = true;
  }
  for (std::size_t i = 1; i < n; ++i) {
    std::u32string_view between = line.between(i);
    bool one_han = line.is_han(i - 1) != line.is_han(i);
    // Han beside an ASCII letter is a hard cut, even across a space; Han beside a digit is not.
    bool script_change = one_han && (is_ascii_letter(line.point(i - 1)) || is_ascii_letter(line.point(i)));
    cuts.hard[i] = contains_punct(between) || line.gap(i) > kMaxPause || script_change;
    // all_of holds for an empty range, so without the first test every pair of touching letters
    // would get a soft cut.
    bool only_space = !between.empty() && std::all_of(between.begin(), between.end(), is_white_space);
    cuts.soft[i] = token_end[line.offset_after(i - 1)] || only_space;
  }
  return cuts;
}

class SpanPlanner {
 public:
  SpanPlanner(const LetterLine& line, const Cuts& cuts, std::size_t left, std::size_t right)
      : line_(line), cuts_(cuts), left_(left), right_(right) {
    has_han_ = false;
    for (std::size_t i = left; i < right; ++i) has_han_ = has_han_ || line.is_han(i);
    // A single Han letter gives the whole span the Han limits.
    maximum_ = has_han_ ? kHanMaximum : kOtherMaximum;
    target_ = has_han_ ? kHanTarget : kOtherTarget;
  }

  // Appends the span's phrases in text order.
  void plan(std::vector<PhraseRange>& phrases) const {
    std::size_t width = right_ - left_ + 1;
    // cost[b - left_] is the lowest cost of dividing letters [left_, b) into phrases, and back
    // holds where the last of those phrases begins. An empty cost means that no legal cuts lead to
    // b.
    std::vector<std::optional<double>> cost(width);
    std::vector<std::size_t> back(width, left_);
    cost[0] = 0.0;
    for (std::size_t b = left_ + 1; b <= right_; ++b) {
      // Leaving the cost empty bars a cut here, because later phrases skip such a start. The
      // span's end is exempt, being a hard cut already.
      if (!has_han_ && b < right_ && splits_word(b)) continue;
      // Compared as a sum because b - maximum_ would wrap around in unsigned arithmetic for small
      // b.
      std::size_t first = b > left_ + maximum_ ? b - maximum_ : left_;
      for (std::size_t a = first; a < b; ++a) {
        if (!cost[a - left_]) continue;
        double total = *cost[a - left_] + phrase_cost(a, b);
        auto& best = cost[b - left_];
        // Strictly less, so on a tie the earliest start and thus the longer last phrase wins.
        if (!best || total < *best) {
          best = total;
          back[b - left_] = a;
        }
      }
    }
    if (!cost[right_ - left_]) {
      // No chain of legal cuts reaches the end (a word above the maximum).
      phrases.push_back({left_, right_});
      return;
    }
    std::vector<PhraseRange> reversed;
    // The links lead from the end to the start, so the phrases come out last first and are
    // appended in reverse.
    for (std::size_t b = right_; b > left_; b = back[b - left_]) reversed.push_back({back[b - left_], b});
    phrases.insert(phrases.end(), reversed.rbegin(), reversed.rend());
  }

 private:
  // Letters b - 1 and b belong to one word when only letters lie from one to the other.
  bool splits_word(std::size_t b) const {
    std::u32string_view joined = line_.text(b - 1, b);
    return std::all_of(joined.begin(), joined.end(), is_alphabetic);
  }

  // Squared relative distance from the target plus a fixed charge per phrase. 24 Han letters as 12
  // + 12 cost 2 * 0.6 = 1.2 before the cut terms, as 18 + 6 they cost 2 * (0.25 + 0.6) = 1.7.
  double phrase_cost(std::size_t a, std::size_t b) const {
    double m = static_cast<double>(b - a);
    double value = (m - target_) * (m - target_) / (target_ * target_) + kPhraseCost;
    if (b - a < kShortPhrase) value += kShortPhraseCost;
    if (b < right_) {
      value += cuts_.soft[b] ? 0.0 : kHardBoundaryCost;
      // A pause of 0.4 s at the cut earns 1.2. The cap of 1.7 lies below the 3 charged for a cut
      // that is not soft, so a pause cannot fully make up for a poor place.
      value -= std::min(kMaxPauseBonus, kPauseWeight * std::max(0.0, line_.gap(b)));
      // The one or two letters left over also pay the short-phrase charge themselves, so such a
      // tail adds at least 10.
      if (right_ - b < kShortPhrase) value += kShortRestCost;
    }
    double pauses = 0;
    for (std::size_t j = a + 1; j < b; ++j) {
      // An inner gap up to 0.25 s is free and one of 0.75 s costs 3 * 0.5 = 1.5. The cap applies
      // to each gap, not to their sum.
      pauses += std::min(kMaxInnerPausePenalty, kPauseWeight * std::max(0.0, line_.gap(j) - kInnerPauseGrace));
    }
    return value + pauses;
  }

  const LetterLine& line_;
  const Cuts& cuts_;
  std::size_t left_;
  std::size_t right_;
  bool has_han_;
  std::size_t maximum_;
  double target_;
};

// Joins short Chinese phrases to the phrase before them when nothing but
// the programme's own cut separates them.
std::vector<PhraseRange> merge_orphans(const LetterLine& line, const std::vector<PhraseRange>& phrases) {
  std::vector<PhraseRange> merged;
  for (const auto& phrase : phrases) {
    if (!merged.empty() && phrase.end - phrase.begin < kShortPhrase && line.phrase_has_han(phrase)) {
      PhraseRange& previous = merged.back();
      // Planner costs play no part here, but its Han limit still holds: 16 + 2 letters may join,
      // 17 + 2 may not.
      bool fits = phrase.end - previous.begin <= kHanMaximum &&
                  line.start(phrase.begin) - line.end(previous.end - 1) <= kMaxPause &&
                  !contains_punct(line.between(phrase.begin)) && line.phrase_has_han(previous);
      if (fits) {
        // previous refers to the entry inside merged, so a further short phrase is tested against
        // the extended one.
        previous.end = phrase.end;
        continue;
      }
    }
    merged.push_back(phrase);
  }
  return merged;
}

std::vector<PhraseRange> ranges_of(const LetterLine& line, const WordSegmenter& segmenter) {
  std::vector<PhraseRange> phrases;
  if (line.size() == 0) return phrases;
  Cuts cuts = find_cuts(line, segmenter);
  std::size_t left = 0;
  for (std::size_t right = 1; right <= line.size(); ++right) {
    if (!cuts.hard[right]) continue;
    SpanPlanner(line, cuts, left, right).plan(phrases);
    left = right;
  }
  return merge_orphans(line, phrases);
}

// The cue of the owned part of one phrase, or null.
Json phrase_cue(const LetterLine& line, const Json& words, const PhraseRange& phrase, double offset,
                double owner_start, double owner_end) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = phrase.begin; i < phrase.end; ++i) {
    // The middle decides ownership and the range is half-open, so of two windows that meet at 10 s
    // exactly one owns a letter: 9.9 to 10.3 has its middle at 10.1 and goes to the later one.
    double middle = (line.start(i) + line.end(i)) / 2;
    if (owner_start <= middle && middle < owner_end) {
      if (!first) first = i;
      last = i;
    }
  }
  if (!first) return nullptr;
  Json copies = Json::array();
  for (std::size_t i = *first; i <= *last; ++i) {
    Json word = words[i];
    double start = line.start(i);
    double end = line.end(i);
    // Trims only the copy: with owner_start 10, a letter from 9.9 to 10.3 becomes 10.0 to 10.3.
    // The local values follow, so the order test below sees the trimmed times.
    if (start < owner_start) word["start"] = start = owner_start;
    if (end > owner_end) word["end"] = end = owner_end;
    if (end >= start) copies.push_back(std::move(word));
  }
  if (copies.empty()) return nullptr;
  double start = copies.front().at("start").get<double>();
  double end = copies.back().at("end").get<double>();
  if (end <= start) return nullptr;

  // Taken from the trimmed copies, and before they are moved into the cue. Trimming can itself
  // cause a missing time: an estimated letter from 9.996 to 10.006 cut at 10 keeps 0.006 s, below
  // the 0.008 s minimum.
  double coverage = anchor_coverage(copies);
  double confidence = mean_confidence(copies);
  bool repaired = has_repaired_word(copies);
  bool missing_time = has_missing_time(copies);
  // The thresholds see the unrounded figures: 4 measured words of 5 reach 0.8 and count as
  // anchored, 3 of 4 do not. Low confidence alone asks for review but leaves the timing quality as
  // it is.
  Json cue = {{"text", encode_utf8(line.text(*first, *last))},
              {"start", round_to(start, 3)},
              {"end", round_to(end, 3)},
              {"words", std::move(copies)},
              {"timingQuality", coverage >= kMinCoverage && !repaired && !missing_time ? "anchored" : "estimated"},
              {"review", repaired || missing_time || coverage < kMinCoverage || confidence < kMinConfidence},
              {"anchorCoverage", round_to(coverage, 3)},
              {"confidence", round_to(confidence, 3)},
              {"_window", offset},
              {"_left", *first > phrase.begin},
              {"_right", *last + 1 < phrase.end}};
  // One reason at most, with repair taking precedence; a review due only to low coverage or
  // confidence carries none.
  if (repaired) {
    cue["reviewReasons"] = Json::array({kReasonEdgeRepaired});
  } else if (missing_time) {
    cue["reviewReasons"] = Json::array({kReasonMissingTime});
  }
  return cue;
}

}  // namespace

std::vector<PhraseRange> phrase_ranges(const std::string& text, const Json& words) {
  return phrase_ranges(text, words, chinese_word_segmenter());
}

std::vector<PhraseRange> phrase_ranges(const std::string& text, const Json& words, const WordSegmenter& segmenter) {
  return ranges_of(LetterLine(text, words), segmenter);
}

Json segment_words(const std::string& text, const Json& words, double offset, double owner_start, double owner_end) {
  return segment_words(text, words, offset, owner_start, owner_end, chinese_word_segmenter());
}

Json segment_words(const std::string& text, const Json& words, double offset, double owner_start, double owner_end,
                   const WordSegmenter& segmenter) {
  LetterLine line(text, words);
  Json cues = Json::array();
  for (const auto& phrase : ranges_of(line, segmenter)) {
    Json cue = phrase_cue(line, words, phrase, offset, owner_start, owner_end);
    if (!cue.is_null()) cues.push_back(std::move(cue));
  }
  return cues;
}

}  // namespace kelvo::alignment
