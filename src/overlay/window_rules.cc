/*
 * Title tests search a lowered copy for fixed words, the output test narrowing the video test,
 * while the overlap test is plain rectangle arithmetic.
 */
#include "overlay/window_rules.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "common/ascii_text.h"

namespace kelvo::overlay {
namespace {

// The Chinese words have no letter case; lowering ASCII is enough for the rest.
bool contains_any(const std::string& lowered, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

bool video_title_lowered(const std::string& lowered) {
  return lowered.find("serato") != std::string::npos && contains_any(lowered, {"video", "视频", "視頻", "視訊"});
}

}  // namespace

bool is_video_title(std::string_view title) { return video_title_lowered(lower_ascii(title)); }

bool is_output_title(std::string_view title) {
  const std::string lowered = lower_ascii(title);
  return video_title_lowered(lowered) && contains_any(lowered, {"output", "输出", "輸出"});
}

bool meaningful_overlap(const Rect& first, const Rect& second) {
  const double width = std::min(first.x + first.width, second.x + second.width) - std::max(first.x, second.x);
  const double height = std::min(first.y + first.height, second.y + second.height) - std::max(first.y, second.y);
  // Rectangles that are apart give negative extents; dropping them here keeps two negatives from
  // multiplying into a positive area.
  if (width < 8 || height < 8) return false;
  // A 1920 by 1080 window needs 1024 square units, as 2 % would be 41472; a 200 by 100 window
  // needs only 400, so a 20 by 30 overlap counts.
  return width * height >= std::min(1024.0, first.width * first.height * 0.02);
}

}  // namespace kelvo::overlay
