/*
 * Turns a raw cue list into a sorted, deduplicated and numbered copy. Overlap marks and line
 * numbers come last, because both depend on which cues are neighbours once empty and repeated ones
 * are gone. Input that is not an array gives an empty array.
 */
#include "lyrics/cloud_cues.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "common/json_members.h"
#include "lyrics/lyric_records.h"

namespace kelvo::lyrics {
namespace {

double time_of(const Json& cue, const char* name) { return number_or(cue, name, 0.0); }

bool same_span_and_text(const Json& a, const Json& b) {
  return time_of(a, "start") == time_of(b, "start") && time_of(a, "end") == time_of(b, "end") &&
         a.value("text", Json()) == b.value("text", Json());
}

// `reviewReasons` with each reason once, in order of first appearance, then
// the overlap reason; `review` true.
void mark_overlap(Json& cue) {
  // Rebuilt here because add_review_reason only guards the reason it adds; repeats already in the
  // list would stay.
  Json reasons = Json::array();
  if (const Json* old = member(cue, "reviewReasons"); old != nullptr && old->is_array()) {
    for (const Json& reason : *old) {
      if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
  }
  cue["reviewReasons"] = std::move(reasons);
  lyrics::add_review_reason(cue, lyrics::REVIEW_OVERLAP);
}

}  // namespace

Json _finish_cloud_cues(const Json& cues) {
  std::vector<Json> sorted;
  if (cues.is_array()) {
    for (const Json& cue : cues) {
      if (cue.is_object()) sorted.push_back(cue);
    }
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
    return std::make_tuple(time_of(a, "start"), time_of(a, "end")) < std::make_tuple(time_of(b, "start"), time_of(b, "end"));
  });

  std::vector<Json> kept;
  for (Json& cue : sorted) {
    // A cue with neither time reads as 0 to 0 and is dropped here.
    if (!(time_of(cue, "end") > time_of(cue, "start"))) continue;
    bool repeated = std::any_of(kept.begin(), kept.end(), [&](const Json& other) { return same_span_and_text(cue, other); });
    if (!repeated) kept.push_back(std::move(cue));
  }

  Json finished = Json::array();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Touching is not overlapping: 0-2 before 2-3 stays unmarked, 0-2.5 before 2-3 is marked.
    // kept[i + 1] is still intact, as each cue is moved out only in its own turn.
    if (i + 1 < kept.size() && time_of(kept[i], "end") > time_of(kept[i + 1], "start")) mark_overlap(kept[i]);
    kept[i]["line"] = static_cast<std::int64_t>(i);
    finished.push_back(std::move(kept[i]));
  }
  return finished;
}

}  // namespace kelvo::lyrics
