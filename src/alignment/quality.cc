/*
 * Condenses a word list into the shares and flags that phrase_cue grades a cue by; absent flags
 * read as false, and an empty list gives 0 or false.
 */
#include "alignment/quality.h"

#include <algorithm>

#include "alignment/records.h"

namespace kelvo::alignment {

namespace {

// At least 1, so that an empty list yields 0 instead of dividing by zero.
double word_count(const Json& words) { return static_cast<double>(std::max<std::size_t>(1, words.size())); }

}  // namespace

double anchor_coverage(const Json& words) {
  double measured = 0;
  for (const auto& word : words) {
    if (!flag_or(word, "estimated", false)) measured += 1;
  }
  return measured / word_count(words);
}

double mean_confidence(const Json& words) {
  double total = 0;
  for (const auto& word : words) total += probability_of(word);
  return total / word_count(words);
}

bool has_repaired_word(const Json& words) {
  return std::any_of(words.begin(), words.end(), [](const Json& w) { return flag_or(w, "timingRepair", false); });
}

bool has_missing_time(const Json& words) {
  return std::any_of(words.begin(), words.end(), [](const Json& w) {
    // Measured words are exempt, however short; an estimated word without times reads as 0 to 0
    // and counts.
    if (!flag_or(w, "estimated", false)) return false;
    double start = number_member(w, "start").value_or(0.0);
    double end = number_member(w, "end").value_or(0.0);
    return end - start < kMinWordSeconds;
  });
}

}  // namespace kelvo::alignment
