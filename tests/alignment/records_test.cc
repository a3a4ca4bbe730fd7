/*
 * Checks when _manual_word_time reports a word as manually timed: one truthy member named in
 * MANUAL_TIMING_FIELDS is enough, while false, 0 and an empty string do not count.
 */
#include "alignment/records.h"

#include <gtest/gtest.h>

namespace kelvo::alignment {
namespace {

TEST(Records, ManualTimingByAnyTruthyMember) {
  EXPECT_FALSE(_manual_word_time(Json{{"word", "a"}}));
  EXPECT_FALSE(_manual_word_time(Json{{"pinned", false}, {"timingManual", 0}, {"userEdited", ""}}));
  for (std::string_view name : MANUAL_TIMING_FIELDS) {
    EXPECT_TRUE(_manual_word_time(Json{{name, true}})) << name;
    EXPECT_TRUE(_manual_word_time(Json{{name, 1}})) << name;
  }
  // An array is answered with false, not refused.
  EXPECT_FALSE(_manual_word_time(Json::array()));
}

}  // namespace
}  // namespace kelvo::alignment
