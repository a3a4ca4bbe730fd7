/*
 * Title and rectangle tables are run through the title predicates and meaningful_overlap, and a
 * failing row is named by the title or second-rectangle corner streamed into the message.
 */
#include <gtest/gtest.h>

#include "overlay/window_rules.h"

namespace kelvo::overlay {
namespace {

// A video title needs both "Serato" and a video word; case and spacing do not matter, so
// "Seratovideooutput" passes. Each output title here is a video title too, but "SERATO VIDEO"
// shows the reverse does not hold.
TEST(WindowRules, VideoAndOutputTitles) {
  struct Case {
    const char* title;
    bool video;
    bool output;
  };
  const Case cases[] = {
      {"Serato Video Output", true, true},   {"SERATO VIDEO", true, false},     {"serato 视频输出", true, true},
      {"Serato 視頻輸出", true, true},        {"Serato 視訊", true, false},       {"Serato DJ Pro", false, false},
      {"Video Output", false, false},        {"Seratovideooutput", true, true}, {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_video_title(c.title), c.video) << c.title;
    EXPECT_EQ(is_output_title(c.title), c.output) << c.title;
  }
}

// The first row has 7 x 1080 = 7560 pixels yet fails on width alone. The area bound is 1024 or 2 %
// of the first rectangle, whichever is less.
TEST(WindowRules, MeaningfulOverlap) {
  const Rect big{0, 0, 1920, 1080};
  const Rect small{0, 0, 200, 100};  // 2 % of its area is 400
  struct Case {
    Rect first;
    Rect second;
    bool meaningful;
  };
  const Case cases[] = {
      {big, {1913, 0, 100, 1080}, false},  // 7 wide
      {big, {1912, 0, 100, 1080}, true},   // 8 x 1080
      {big, {1880, 1050, 100, 100}, true},   // 40 x 30 = 1200
      {big, {1890, 1050, 100, 100}, false},  // 30 x 30 = 900
      {big, {1888, 1048, 100, 100}, true},   // 32 x 32 = 1024 exactly
      {small, {180, 80, 50, 50}, true},      // 20 x 20 = 400 = 2 %
      {small, {181, 80, 50, 50}, false},     // 19 x 20
      {small, {192, 0, 50, 7}, false},       // 8 x 7
      {big, {2000, 0, 100, 100}, false},     // apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meaningful_overlap(c.first, c.second), c.meaningful) << c.second.x << "," << c.second.y;
  }
}

}  // namespace
}  // namespace kelvo::overlay
