#include "lyrics/lyric_records.h"

#include <gtest/gtest.h>

namespace kelvo::lyrics {
namespace {

TEST(LyricRecords, ManualTimingByAnyTruthyMember) {
  EXPECT_FALSE(is_manually_timed(Json{{"word", "a"}}));
  EXPECT_FALSE(is_manually_timed(Json{{"pinned", false}, {"timingManual", 0}, {"userEdited", ""}}));
  for (const char* name : MANUAL_TIMING_FIELDS) {
    EXPECT_TRUE(is_manually_timed(Json{{name, true}})) << name;
    EXPECT_TRUE(is_manually_timed(Json{{name, 1}})) << name;
  }
  EXPECT_FALSE(is_manually_timed(Json::array()));
}

TEST(LyricRecords, ReadersDefaultAndCopiesKeepUnknownMembers) {
  Cue cue = {{"text", "你好"}, {"start", 1.5}, {"end", true}, {"vendor", {{"k", 1}}},
             {"_window", 24.0}, {"_left", true}, {"_right", false}};
  EXPECT_EQ(number_or(cue, "start", 0), 1.5);
  EXPECT_EQ(number_or(cue, "end", -1), -1);  // a boolean is not a number
  EXPECT_EQ(number_or(cue, "probability", 0), 0);
  EXPECT_EQ(text_or(cue, "text", ""), "你好");
  EXPECT_EQ(text_or(Json::array(), "text", "d"), "d");
  Cue published = public_cue(cue);
  EXPECT_EQ(published, (Cue{{"text", "你好"}, {"start", 1.5}, {"end", true}, {"vendor", {{"k", 1}}}}));
}

TEST(LyricRecords, ReviewReasonsKeepFirstAppearanceOrder) {
  Cue cue = {{"text", "a"}};
  add_review_reason(cue, REVIEW_STITCHED);
  add_review_reason(cue, REVIEW_OVERLAP);
  add_review_reason(cue, REVIEW_STITCHED);
  EXPECT_EQ(cue["reviewReasons"], Json::array({REVIEW_STITCHED, REVIEW_OVERLAP}));
  EXPECT_EQ(cue["review"], true);
}

}  // namespace
}  // namespace kelvo::lyrics
