#include "lyrics/lrc_result.h"

#include <gtest/gtest.h>

#include "lyrics/result_validity.h"

namespace kelvo::lyrics {
namespace {

TEST(LrcResult, EveryLineGetsAnEndAfterItsStartAndTheServicesLrcText) {
  const struct {
    const char* form;
    const char* lrc;
    std::vector<std::pair<double, double>> spans;
    const char* written;
  } cases[] = {
      {"ends from the next line and an end stamp", "[00:01]a\n[00:02.5]b\n[00:04]", {{1, 2.5}, {2.5, 4}},
       "[00:01.00]a\n[00:02.50]b\n[00:04.00]"},
      {"a last line nothing ends", "[00:01]a\n[00:02]b", {{1, 2}, {2, 2 + kLastLineSeconds}},
       "[00:01.00]a\n[00:02.00]b\n[00:07.00]"},
      {"lines at one time share the end of the last of them", "[00:01]a\n[00:01]b\n[00:03]c\n[00:04]",
       {{1, 3}, {1, 3}, {3, 4}}, "[00:01.00]a\n[00:01.00]b\n[00:03.00]c\n[00:04.00]"},
      {"an end stamp at their own time ends nothing", "[00:01]a\n[00:01]\n[00:02]b\n[00:02]", {{1, 2}, {2, 7}},
       "[00:01.00]a\n[00:02.00]b\n[00:07.00]"},
      {"a gap before the next line", "[00:01]a\n[00:02]\n[00:05]b\n[00:06]", {{1, 2}, {5, 6}},
       "[00:01.00]a\n[00:02.00]\n[00:05.00]b\n[00:06.00]"},
  };
  for (const auto& c : cases) {
    const Json result = hand_saved_result(read_lrc(c.lrc));
    ASSERT_EQ(result["segments"].size(), c.spans.size()) << c.form;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(result["segments"][i]["start"], c.spans[i].first) << c.form << " " << i;
      EXPECT_EQ(result["segments"][i]["end"], c.spans[i].second) << c.form << " " << i;
      EXPECT_EQ(result["segments"][i]["line"], i) << c.form;
    }
    EXPECT_EQ(result["lrc"], c.written) << c.form;
    EXPECT_TRUE(has_lyrics(result)) << c.form;
  }
}

TEST(LrcResult, IsWhatTheEditorsHandSaveSends) {
  EXPECT_EQ(hand_saved_result(read_lrc("[00:01]<b>一</b>\n[00:02]")),
            (Json{{"segments", Json::array({Json{{"start", 1.0}, {"end", 2.0}, {"text", "<b>一</b>"}, {"line", 0}}})},
                  {"lrc", "[00:01.00]<b>一</b>\n[00:02.00]"},
                  {"engine", "manual"},
                  {"language", "zh"},
                  {"complete", true},
                  {"reviewCount", 0}}));
}

}  // namespace
}  // namespace kelvo::lyrics
