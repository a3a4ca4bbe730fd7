/*
 * Reads word and cue records leniently: a missing probability is 0, a missing manual flag is not
 * set.
 */
#include "alignment/records.h"

namespace kelvo::alignment {

double probability_of(const Json& word) { return number_member(word, "probability").value_or(0.0); }

bool _manual_word_time(const Json& record) {
  for (std::string_view name : MANUAL_TIMING_FIELDS) {
    if (flag_or(record, name, false)) return true;
  }
  return false;
}

}  // namespace kelvo::alignment
