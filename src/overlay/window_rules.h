// The title and overlap tests shared by the Windows and macOS backends.
// Letter case is ignored in every title test.
#pragma once

#include <string_view>

namespace kelvo::overlay {

// A rectangle in the backend's units (pixels or points).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The title names a Serato video window: it contains "serato" and one of
// "video", "视频", "視頻", "視訊".
bool is_video_title(std::string_view title);

// A video title that also names an output: "output", "输出" or "輸出".
bool is_output_title(std::string_view title);

// Whether `second` covers enough of the Serato window `first` to hide
// lyrics: an overlap at least 8 units wide and high, and of at least
// min(1024, 2 % of first's area) square units. Edge contacts never count.
bool meaningful_overlap(const Rect& first, const Rect& second);

// The overlay window's own title: never a window that covers Serato.
inline constexpr std::string_view kOverlayTitle = "Lumora · Serato 字幕层";

}  // namespace kelvo::overlay
