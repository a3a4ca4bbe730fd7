/*
 * Edits lyric cues held as open JSON objects, either in place or on a copy. Members are written
 * through operator[], which creates a missing one, so a shifted cue gains `start`, `end` and
 * `words` even if it had none.
 */
#include "lyrics/lyric_records.h"

namespace kelvo::lyrics {

namespace {

void shift_times(Json& record, double offset) {
  for (const char* name : {"start", "end"}) record[name] = number_or(record, name, 0.0) + offset;
}

}  // namespace

Cue shifted_cue(Cue cue, double offset) {
  shift_times(cue, offset);
  Json& words = cue["words"];
  if (!words.is_array()) words = Json::array();
  for (Json& word : words) shift_times(word, offset);
  return cue;
}

Cue public_cue(const Cue& cue) {
  Cue copy = cue;
  if (copy.is_object()) {
    for (const char* name : INTERNAL_CUE_FIELDS) copy.erase(name);
  }
  return copy;
}

void add_review_reason(Cue& cue, std::string_view reason) {
  if (!cue.is_object()) return;
  // A missing member appears here as null, which the array check then turns into [].
  Json& reasons = cue["reviewReasons"];
  if (!reasons.is_array()) reasons = Json::array();
  bool present = false;
  for (const Json& item : reasons) {
    if (item.is_string() && item.get_ref<const std::string&>() == reason) present = true;
  }
  if (!present) reasons.push_back(std::string(reason));
  cue["review"] = true;
}

}  // namespace kelvo::lyrics
