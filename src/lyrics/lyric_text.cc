/*
 * Writes cue lists as LRC text and trims stitched cues so that none runs past the start of the
 * next. finalized_cues relies on stitch_cues for the order and the numeric times; lrc_for takes
 * defaults for missing members instead.
 */
#include "lyrics/lyric_text.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

#include "alignment/stitch.h"
#include "common/json_members.h"

namespace kelvo::lyrics {

std::string _stamp(double seconds) {
  // nearbyint rounds with the default mode, to nearest with ties to even.
  double hundredths = std::nearbyint(seconds * 100.0);
  // Negated so that NaN becomes 0 as well.
  if (!(hundredths > 0)) hundredths = 0;
  const auto total = static_cast<long long>(hundredths);
  char text[64];
  // For example, 75.5 s is 7550 hundredths: 1 minute, 1550 / 100 = 15 seconds and 50 left, giving
  // [01:15.50].
  std::snprintf(text, sizeof text, "[%02lld:%02lld.%02lld]", total / 6000, total % 6000 / 100, total % 100);
  return text;
}

std::string lrc_for(const Json& cues) {
  std::string text;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const Json& cue = cues[i];
    if (i > 0) text += '\n';
    const double end = number_or(cue, "end", 0);
    text += _stamp(number_or(cue, "start", 0)) + text_or(cue, "text", "");
    const bool last = i + 1 == cues.size();
    if (last || number_or(cues[i + 1], "start", 0) > end + 0.05) text += '\n' + _stamp(end);
  }
  return text;
}

Json finalized_cues(const Json& segments) {
  Json stitched = alignment::stitch_cues(segments);
  Json kept = Json::array();
  for (std::size_t i = 0; i < stitched.size(); ++i) {
    Json cue = stitched[i];
    double end = cue["end"].get<double>();
    // The next start comes from `stitched`, which the loop leaves unchanged, so a cue that is
    // dropped later still limits the one before it.
    if (i + 1 < stitched.size()) end = std::min(end, stitched[i + 1]["start"].get<double>());
    cue["end"] = end;
    Json words = Json::array();
    if (auto found = cue.find("words"); found != cue.end() && found->is_array()) {
      for (const Json& word : *found) {
        // A word without a numeric start takes `end` as its start and is dropped.
        if (!word.is_object() || !(number_or(word, "start", end) < end)) continue;
        Json copy = word;
        if (number_or(copy, "end", 0) > end) copy["end"] = end;
        words.push_back(std::move(copy));
      }
    }
    cue["words"] = std::move(words);
    cue.erase("_window");
    cue.erase("_left");
    cue.erase("_right");
    if (end > cue["start"].get<double>()) kept.push_back(std::move(cue));
  }
  for (std::size_t line = 0; line < kept.size(); ++line) kept[line]["line"] = line;
  return kept;
}

}  // namespace kelvo::lyrics
