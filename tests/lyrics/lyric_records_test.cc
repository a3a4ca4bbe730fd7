/*
 * Checks three helpers that work on cues held as JSON objects: one makes the copy to publish, one
 * moves a cue in time, one notes why a cue needs review. The first two return a new cue, which is
 * compared as a whole, so a lost or added member fails the test. The last changes the cue it is
 * given.
 */
#include "lyrics/lyric_records.h"

#include <gtest/gtest.h>

#include "alignment/records.h"

namespace kelvo::lyrics {
namespace {

TEST(LyricRecords, PublicCopiesKeepUnknownMembers) {
  // The boolean "end" must survive too: publishing takes out the three underscored members and
  // does not check the others.
  Cue cue = {{"text", "你好"}, {"start", 1.5}, {"end", true}, {"vendor", {{"k", 1}}},
             {"_window", 24.0}, {"_left", true}, {"_right", false}};
  Cue published = public_cue(cue);
  EXPECT_EQ(published, (Cue{{"text", "你好"}, {"start", 1.5}, {"end", true}, {"vendor", {{"k", 1}}}}));
}

TEST(LyricRecords, ShiftedCueMovesItsWordsAndKeepsEverythingElse) {
  const Cue cue = {{"text", "ab"}, {"start", 1}, {"end", 2.5}, {"vendor", "kept"},
                   {"words", Json::array({Json{{"word", "a"}, {"start", 1}, {"end", 1.5}, {"probability", 0.9}},
                                          Json{{"word", "b"}, {"start", 1.5}, {"end", 2.5}}})}};
  // The offset is in seconds and reaches the words as well: 1.5 + 600 gives 601.5.
  const Cue moved = shifted_cue(cue, 600);
  const Json words = Json::array({Json{{"word", "a"}, {"start", 601.0}, {"end", 601.5}, {"probability", 0.9}},
                                  Json{{"word", "b"}, {"start", 601.5}, {"end", 602.5}}});
  EXPECT_EQ(moved, (Cue{{"text", "ab"}, {"start", 601.0}, {"end", 602.5}, {"vendor", "kept"}, {"words", words}}));
  EXPECT_EQ(shifted_cue(Cue{{"text", "x"}, {"start", 0.5}, {"end", 1}}, 2),
            (Cue{{"text", "x"}, {"start", 2.5}, {"end", 3.0}, {"words", Json::array()}}));
  // A null word list becomes an empty one, and missing times count as 0, so both come out as 2.0.
  EXPECT_EQ(shifted_cue(Cue{{"text", "x"}, {"words", nullptr}}, 2),
            (Cue{{"text", "x"}, {"words", Json::array()}, {"start", 2.0}, {"end", 2.0}}));
}

TEST(LyricRecords, ReviewReasonsKeepFirstAppearanceOrder) {
  Cue cue = {{"text", "a"}};
  add_review_reason(cue, alignment::kReasonStitched);
  add_review_reason(cue, REVIEW_OVERLAP);
  // The repeat comes after a different reason, so comparing with the last entry alone would not
  // catch it.
  add_review_reason(cue, alignment::kReasonStitched);
  EXPECT_EQ(cue["reviewReasons"], Json::array({std::string(alignment::kReasonStitched), REVIEW_OVERLAP}));
  EXPECT_EQ(cue["review"], true);
}

}  // namespace
}  // namespace kelvo::lyrics
