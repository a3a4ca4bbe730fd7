/*
 * Turns LRC lines into the result a hand save stores, taking them in runs of equal start so that
 * lines sung together can share an end.
 */
#include "lyrics/lrc_result.h"

#include "lyrics/lyric_text.h"

namespace kelvo::lyrics {

Json hand_saved_result(const std::vector<LrcLine>& lines) {
  Json segments = Json::array();
  for (std::size_t first = 0; first < lines.size();) {
    // A run of lines at one time shares the end of its last line.
    const double start = lines[first].start.value_or(0.0);
    std::size_t after = first + 1;
    while (after < lines.size() && lines[after].start == lines[first].start) ++after;
    const std::optional<double>& last_end = lines[after - 1].end;
    // For starts 10, 10 and 14, read_lrc ends the first line at 10 and the second at 14; run_end
    // is 14, and the first line takes it too.
    const double run_end = last_end && *last_end > start ? *last_end
                           : after < lines.size()        ? lines[after].start.value_or(start + kLastLineSeconds)
                                                         : start + kLastLineSeconds;
    for (std::size_t i = first; i < after; ++i) {
      const double end = lines[i].end && *lines[i].end > start ? *lines[i].end : run_end;
      segments.push_back(Json{{"start", start}, {"end", end}, {"text", lines[i].text}, {"line", segments.size()}});
    }
    first = after;
  }
  // Has to come before segments is moved into the result.
  std::string lrc = lrc_for(segments);
  return Json{{"segments", std::move(segments)}, {"lrc", std::move(lrc)}, {"engine", "manual"},
              {"language", "zh"},           {"complete", true},        {"reviewCount", 0}};
}

}  // namespace kelvo::lyrics
