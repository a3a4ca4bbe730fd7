/*
 * Gives the letters of a text their own start and end by matching them, in order, against letters
 * cut out of timed anchor words. Both sides become strings of symbols through one shared table, so
 * the sequence matcher compares single values. Matched letters take over the anchor letter's
 * timing, and the runs left between them are filled from their neighbours. A last pass clamps the
 * times into the line, keeps them in order and hands the word records to the edge repair, after
 * which coverage is counted.
 */
#include "alignment/aligned_words.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "alignment/edge_repair.h"
#include "alignment/quality.h"
#include "alignment/records.h"
#include "alignment/sequence_matcher.h"
#include "alignment/text.h"
#include "common/number_text.h"

namespace kelvo::alignment {

namespace {

// Seconds given to each letter that has only one timed neighbour (or none).
constexpr double kFillSecondsPerLetter = 0.24;

// Used for anchor letters and target letters alike, so a match is a plain copy that also carries
// repair and manual marks along.
struct LetterTiming {
  double start = 0;
  double end = 0;
  bool estimated = true;
  double probability = 0;
  Json repair;    // the anchor's timingRepair, null when absent
  Json original;  // the anchor's timingOriginal, null when absent
  bool manual = false;
};

// Gives every distinct letter (one or more code points) a symbol of its own.
class LetterSymbols {
 public:
  char32_t symbol(const std::u32string& letter) {
    // The size is read before the insertion, so new letters get 0, 1, 2 and so on, while a known
    // letter keeps its first number.
    auto [it, added] = symbols_.try_emplace(letter, static_cast<char32_t>(symbols_.size()));
    return it->second;
  }

 private:
  std::unordered_map<std::u32string, char32_t> symbols_;
};

void append_anchor_letters(const Json& anchor, LetterSymbols& symbols, std::u32string& sequence,
                           std::vector<LetterTiming>& timings) {
  if (!anchor.is_object()) throw std::invalid_argument("anchor is not an object");
  const Json* word = member(anchor, "word");
  if (word != nullptr && !word->is_string()) throw std::invalid_argument("anchor word must be a string");
  auto letters = normal_chars(std::string_view(word == nullptr ? std::string() : word->get_ref<const std::string&>()));
  // Checked before the times, so an anchor without letters may lack start and end.
  if (letters.empty()) return;
  auto start = number_member(anchor, "start");
  auto end = number_member(anchor, "end");
  if (!start || !end) throw std::invalid_argument("anchor start and end must be numbers");

  const Json* probability = member(anchor, "probability");
  LetterTiming timing;
  timing.estimated = flag_or(anchor, "estimated", false);
  timing.probability = probability != nullptr && probability->is_number() ? probability->get<double>() : 0.0;
  timing.repair = value_or_null(anchor, "timingRepair");
  timing.original = value_or_null(anchor, "timingOriginal");
  timing.manual = _manual_word_time(anchor);
  double s = *start;
  double e = *end;
  double count = static_cast<double>(letters.size());
  for (std::size_t k = 0; k < letters.size(); ++k) {
    double kd = static_cast<double>(k);
    // Splits the anchor evenly: four letters in 10.0 to 11.0 get 0.25 s each, the second one 10.25
    // to 10.5.
    timing.start = s + (e - s) * kd / count;
    timing.end = s + (e - s) * (kd + 1) / count;
    sequence.push_back(symbols.symbol(letters[k].letter));
    timings.push_back(timing);
  }
}

// Spreads the unmatched letters a .. b-1 between their timed neighbours.
void fill_run(std::vector<LetterTiming>& timings, std::size_t a, std::size_t b, double line_start, double line_end) {
  double r = static_cast<double>(b - a);
  bool has_left = a > 0;
  bool has_right = b < timings.size();
  // Without a left neighbour the run is laid out backwards: two letters before one at 10.0 start
  // at 10.0 - 0.48 = 9.52, or at the line's start if that is later. With no neighbour at all it is
  // measured back from the line's end.
  double s = has_left ? timings[a - 1].end
                      : std::max(line_start, (has_right ? timings[b].start : line_end) - r * kFillSecondsPerLetter);
  double e = has_right ? timings[b].start : std::min(line_end, s + r * kFillSecondsPerLetter);
  // Neighbours that overlap leave no room, so the letters get zero length instead of running
  // backwards.
  if (e < s) e = s;
  double step = (e - s) / r;
  for (std::size_t k = 0; k < b - a; ++k) {
    double kd = static_cast<double>(k);
    timings[a + k] = LetterTiming{s + kd * step, s + (kd + 1) * step, true, 0.0, Json(), Json(), false};
  }
}

}  // namespace

AlignedWords aligned_words(const std::string& text, const Json& anchors, double start, double end) {
  if (!anchors.is_array()) throw std::invalid_argument("anchors must be an array");
  std::u32string points = decode_utf8_lossy(text);
  auto targets = normal_chars(std::u32string_view(points));

  // Both sequences must use this one table, or equal letters would get different symbols.
  LetterSymbols symbols;
  std::u32string target_sequence;
  for (const auto& letter : targets) target_sequence.push_back(symbols.symbol(letter.letter));
  std::u32string source_sequence;
  std::vector<LetterTiming> sources;
  for (const auto& anchor : anchors) append_anchor_letters(anchor, symbols, source_sequence, sources);

  std::vector<LetterTiming> timings(targets.size());
  std::vector<bool> matched(targets.size(), false);
  for (const auto& block : matching_blocks(target_sequence, source_sequence)) {
    for (std::size_t k = 0; k < block.size; ++k) {
      timings[block.a_start + k] = sources[block.b_start + k];
      matched[block.a_start + k] = true;
    }
  }
  for (std::size_t a = 0; a < targets.size();) {
    if (matched[a]) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < targets.size() && !matched[b]) ++b;
    // The run is as long as possible, so the letters beside it are matched ones with final times.
    fill_run(timings, a, b, start, end);
    a = b;
  }

  Json words = Json::array();
  double previous = start;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const LetterTiming& timing = timings[i];
    // A letter starts no earlier than the previous one ended. With previous at 9.3, a timing of
    // 9.1 to 9.2 becomes 9.3 to 9.3 and is marked estimated below for being too short.
    double s = std::max(previous, std::min(end, std::max(start, timing.start)));
    double e = std::max(s, std::min(end, timing.end));
    Json word = {{"word", encode_utf8(std::u32string_view(points).substr(targets[i].position, 1))},
                 {"start", round_to(s, 3)},
                 {"end", round_to(e, 3)},
                 {"estimated", timing.estimated || e - s < kMinWordSeconds},
                 {"probability", round_to(timing.probability, 4)}};
    if (truthy(timing.repair)) {
      word["timingRepair"] = timing.repair;
      word["timingOriginal"] = timing.original;
    }
    if (timing.manual) word["timingManual"] = true;
    words.push_back(std::move(word));
    // Keeps the unrounded end, so rounding errors do not add up along the line.
    previous = e;
  }

  AlignedWords result{repair_estimated_edges(words, start, end).words, 0.0};
  double measured = 0;
  for (const auto& word : result.words) {
    if (!flag_or(word, "estimated", false)) measured += 1;
  }
  // Counted after the repair, which marks words as estimated. The lower limit of 1 makes a text
  // without letters give 0 instead of dividing by zero.
  result.coverage = measured / static_cast<double>(std::max<std::size_t>(1, result.words.size()));
  return result;
}

}  // namespace kelvo::alignment
