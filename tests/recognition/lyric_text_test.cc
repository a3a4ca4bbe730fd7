// LRC text, time stamps, preview cue finishing, repair spans and quality names.
#include <gtest/gtest.h>

#include "lyrics/lyric_text.h"
#include "lyrics/quality.h"
#include "queue_fixture.h"
#include "recognition/job_runner.h"

namespace kelvo::recognition {
namespace {

// A stamp is minutes, seconds and hundredths with no hour field, so minutes may take three digits
// or more. Times below zero are written as zero.
TEST(Stamp, RoundsHundredthsHalfToEvenAndGrowsMinutes) {
  // 0.125 s is 12.5 hundredths and goes to the even 12, while 0.375 s is 37.5 and goes to 38; both
  // are exact in binary, so they are true ties. 59.999 s rounds to 6000 hundredths, which must
  // carry into the minute instead of printing 60 seconds.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.125, "[00:00.12]"},  {0.375, "[00:00.38]"},  {59.999, "[01:00.00]"}, {-3.0, "[00:00.00]"},
      {6000.0, "[100:00.00]"}, {0.0, "[00:00.00]"},   {61.5, "[01:01.50]"},   {-0.004, "[00:00.00]"},
      {3599.994, "[59:59.99]"}, {360000.0, "[6000:00.00]"},
  };
  for (const auto& [seconds, stamp] : cases) EXPECT_EQ(lyrics::_stamp(seconds), stamp) << seconds;
}

TEST(Lrc, EndStampOnlyAfterTheLastCueOrAGapAbove50Milliseconds) {
  struct Case {
    Json cues;
    std::string text;
  };
  // In the second case the gap is 2.03 - 2.0 = 0.03 s and no end stamp is written; in the third it
  // is 0.3 s, so an empty stamp at 2.00 clears the line. A cue with empty text still gets both of
  // its stamps.
  const std::vector<Case> cases = {
      {Json::array(), ""},
      {Json::array({cue(1.0, 2.0, "一"), cue(2.03, 3.0, "二")}), "[00:01.00]一\n[00:02.03]二\n[00:03.00]"},
      {Json::array({cue(1.0, 2.0, "一"), cue(2.3, 3.0, "二")}), "[00:01.00]一\n[00:02.00]\n[00:02.30]二\n[00:03.00]"},
      // Exactly 0.05 s apart is not a gap.
      {Json::array({cue(1.0, 2.0, "一"), cue(2.05, 3.0, "二")}), "[00:01.00]一\n[00:02.05]二\n[00:03.00]"},
      {Json::array({cue(0.0, 1.0, "")}), "[00:00.00]\n[00:01.00]"},
  };
  for (const Case& c : cases) EXPECT_EQ(lyrics::lrc_for(c.cues), c.text) << c.cues.dump();
}

TEST(FinalizedCues, CutsAtTheNextStartWithWordsAndRenumbers) {
  // The next cue starts at 4.0, so word a is kept whole, b is cut from 4.5 to 4.0, and c, which
  // starts at 4.0, has no time left and goes.
  Json words = Json::array({Json{{"text", "a"}, {"start", 0.0}, {"end", 2.0}},
                            Json{{"text", "b"}, {"start", 3.0}, {"end", 4.5}},
                            Json{{"text", "c"}, {"start", 4.0}, {"end", 5.0}}});
  Json first = cue(0.0, 5.0, "甲", words);
  // Keys with a leading underscore, such as this one, must not reach the result, and the given
  // line number 7 is replaced by the position 0.
  first["_left"] = true;
  first["line"] = 7;
  const Json input = Json::array({first, cue(4.0, 8.0, "乙")});
  const Json before = input;

  const Json cues = lyrics::finalized_cues(input);

  EXPECT_EQ(input, before);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0]["end"], 4.0);
  ASSERT_EQ(cues[0]["words"].size(), 2u);
  EXPECT_EQ(cues[0]["words"][1]["text"], "b");
  EXPECT_EQ(cues[0]["words"][1]["end"], 4.0);
  EXPECT_FALSE(cues[0].contains("_left"));
  EXPECT_EQ(cues[0]["line"], 0);
  EXPECT_EQ(cues[1]["line"], 1);
  EXPECT_EQ(cues[1]["words"], Json::array());
}

// Sorted by start, the cues are 甲 at 1.0, 乙 at 1.0 and 丙 at 3.0. 甲 is cut at the start of 乙 and
// has no length left, so it is dropped; numbering comes after the drop and has no hole.
TEST(FinalizedCues, CueCutToNothingByAnEqualStartIsDropped) {
  const Json cues = lyrics::finalized_cues(Json::array({cue(3.0, 4.0, "丙"), cue(1.0, 2.0, "甲"), cue(1.0, 2.5, "乙")}));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0]["text"], "乙");
  EXPECT_EQ(cues[0]["line"], 0);
  EXPECT_EQ(cues[1]["text"], "丙");
  EXPECT_EQ(cues[1]["line"], 1);
}

TEST(RepairBounds, AcceptsAtMostSixtySecondsInsideTheFile) {
  EXPECT_EQ(repair_bounds(0.0, 60.0, 100.0), std::make_pair(0.0, 60.0));
  EXPECT_EQ(repair_bounds("12", "30.5", 100.0), std::make_pair(12.0, 30.5));
  // An end 0.0005 s past the file is pulled back to its duration, whereas 0.01 s past it is
  // refused below.
  EXPECT_EQ(repair_bounds(50.0, 100.0005, 100.0), std::make_pair(50.0, 100.0));
  // Besides spans that are too long, empty, reversed or outside the file, this covers values that
  // are no finite number: plain words, null, "nan", "inf" and a boolean, which must not pass as 1.
  const std::vector<std::tuple<Json, Json, Json>> refused = {
      {0.0, 60.5, 100.0},  {-1.0, 10.0, 100.0}, {10.0, 10.0, 100.0}, {20.0, 10.0, 100.0},
      {90.0, 100.01, 100.0}, {"x", 10.0, 100.0}, {0.0, nullptr, 100.0}, {0.0, "nan", 100.0},
      {0.0, 10.0, "inf"},    {true, 10.0, 100.0},
  };
  for (const auto& [start, end, duration] : refused) {
    try {
      repair_bounds(start, end, duration);
      ADD_FAILURE() << start << " " << end << " " << duration;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "补识别需选择原音频内不超过60秒的片段。");
    }
  }
}

TEST(Quality, NamesAndTheRealtimeLowering) {
  // Null and empty text mean that no choice was made and give the default. Names are case
  // sensitive, so "Fast" is refused below, as is a number.
  const std::vector<std::pair<Json, std::string>> accepted = {
      {nullptr, "balanced"}, {"", "balanced"}, {"review", "balanced"},
      {"fast", "fast"},      {"balanced", "balanced"}, {"precise", "precise"}};
  for (const auto& [given, name] : accepted) EXPECT_EQ(lyrics::normalize_quality(given), name) << given;
  for (const Json& refused : {Json("Fast"), Json(3), Json("best")}) {
    EXPECT_THROW(lyrics::normalize_quality(refused), std::runtime_error) << refused;
  }
  // Realtime lowers "precise" to "balanced" but does not raise "fast".
  EXPECT_EQ(lyrics::effective_quality("precise", true), "balanced");
  EXPECT_EQ(lyrics::effective_quality("precise", false), "precise");
  EXPECT_EQ(lyrics::effective_quality("fast", true), "fast");
  EXPECT_EQ(lyrics::RECOGNITION_VERSION, 6);
}

}  // namespace
}  // namespace kelvo::recognition
