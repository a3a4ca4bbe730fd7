// The finishing of a cloud cue list.
#include <gtest/gtest.h>

#include "lyrics/cloud_cues.h"

namespace kelvo {
namespace {

// Expected reason text, matched exactly. The raw JSON strings below repeat it in full, since a raw
// literal cannot take in a constant, so a change of wording must be made in each place.
constexpr const char* kOverlap = "相邻歌词时间重叠，保留原文和字词时间，需试听校对";

TEST(FinishCloudCues, SortsDropsRepeatsAndEmptySpansAndNumbersLines) {
  Json cues = Json::parse(R"([
      {"start": 5.0, "end": 6.0, "text": "b", "extra": 1},
      {"start": 1.0, "end": 2.0, "text": "a"},
      {"start": 1, "end": 2, "text": "a"},
      {"start": 1.5, "end": 2.5, "text": "a2"},
      {"start": 3.0, "end": 3.0, "text": "empty"},
      {"start": 4.0, "end": 3.5, "text": "backwards"}])");
  // Kept to show that the caller's list is neither sorted nor marked by the call.
  Json original = cues;
  Json finished = lyrics::_finish_cloud_cues(cues);
  EXPECT_EQ(cues, original);
  // The two "a" cues count as one although one is written 1.0 and the other 1. Spans 3.0 to 3.0
  // and 4.0 to 3.5 have no length and go. "a2" starts at 1.5, before "a" ends at 2.0, so "a" is
  // marked. Lines are numbered from 0 over what is left.
  EXPECT_EQ(finished, Json::parse(R"([
      {"start": 1.0, "end": 2.0, "text": "a", "reviewReasons": ["相邻歌词时间重叠，保留原文和字词时间，需试听校对"], "review": true, "line": 0},
      {"start": 1.5, "end": 2.5, "text": "a2", "line": 1},
      {"start": 5.0, "end": 6.0, "text": "b", "extra": 1, "line": 2}])"));
}

TEST(FinishCloudCues, MarksOnlyTheEarlierCueOfAnOverlapAndKeepsReasonsOnce) {
  struct Case {
    const char* first;
    Json reasons;
  };
  std::vector<Case> cases = {
      {R"({"start": 1.0, "end": 3.0, "text": "x"})", Json::array({kOverlap})},
      {R"({"start": 1.0, "end": 3.0, "text": "x", "reviewReasons": ["相邻歌词时间重叠，保留原文和字词时间，需试听校对"]})",
       Json::array({kOverlap})},
      {R"({"start": 1.0, "end": 3.0, "text": "x", "reviewReasons": ["r", "r"]})", Json::array({"r", kOverlap})},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.first);
    // The later cue is put first, so finished[0] is "x" only if sorting comes before the overlap
    // check.
    Json cues = Json::array({Json::parse(R"({"start": 2.0, "end": 4.0, "text": "y"})"), Json::parse(each.first)});
    Json finished = lyrics::_finish_cloud_cues(cues);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0]["text"], "x");
    EXPECT_EQ(finished[0]["review"], true);
    EXPECT_EQ(finished[0]["reviewReasons"], each.reasons);
    EXPECT_FALSE(finished[1].contains("review"));
  }
}

TEST(FinishCloudCues, TouchingCuesAreNoOverlap) {
  Json finished = lyrics::_finish_cloud_cues(Json::parse(R"([{"start": 1, "end": 2, "text": "a"}, {"start": 2, "end": 3, "text": "b"}])"));
  EXPECT_FALSE(finished[0].contains("review"));
}

}  // namespace
}  // namespace kelvo
