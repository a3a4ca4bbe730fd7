/*
 * Checks stitch_cues, which sorts cues by start and joins neighbours that come from different
 * windows. phrase builds a cue with evenly timed words, clipped_right marks it as cut at its right
 * side, and stitched runs the call while checking that the input stays unchanged. The first tests
 * probe the conditions for joining: window tags, gap, length, and clipping or shortness. The later
 * ones check what a joined cue carries, how a character found on both sides of a boundary is
 * merged, and which input is refused.
 */
#include "alignment/stitch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/text.h"

namespace kelvo::alignment {
namespace {

// A phrase with one measured word per letter, spread over [start, end].
Json phrase(const std::string& text, double start, double end, Json window = nullptr) {
  Json cue = {{"text", text}, {"start", start}, {"end", end}, {"words", Json::array()}};
  auto letters = normal_chars(std::string_view(text));
  std::u32string points = decode_utf8_lossy(text);
  // The lower bound of 1 avoids a division by zero for text without letters, such as ""; the cue
  // then has an empty word list.
  double step = (end - start) / static_cast<double>(std::max<std::size_t>(1, letters.size()));
  for (std::size_t k = 0; k < letters.size(); ++k) {
    cue["words"].push_back({{"word", encode_utf8(points.substr(letters[k].position, 1))},
                            {"start", start + step * static_cast<double>(k)},
                            {"end", start + step * static_cast<double>(k + 1)},
                            {"estimated", false},
                            {"probability", 0.9}});
  }
  // Without a window the key is left out altogether. A key that is present but null is a separate
  // case, which a test sets by hand.
  if (!window.is_null()) cue["_window"] = window;
  return cue;
}

// Takes the cue by value, so the caller's cue is not marked.
Json clipped_right(Json cue) {
  cue["_right"] = true;
  return cue;
}

std::vector<std::string> texts(const Json& cues) {
  std::vector<std::string> result;
  for (const auto& cue : cues) result.push_back(cue["text"].get<std::string>());
  return result;
}

Json stitched(const Json& cues) {
  Json before = cues;
  Json result = stitch_cues(cues);
  EXPECT_EQ(cues, before) << "the input must not change";
  return result;
}

TEST(StitchCues, NeverJoinsCuesWithoutWindowTags) {
  // Given in reverse order. The two are short and adjoin, so only the missing window tags keep
  // them apart; the cues come out sorted but otherwise equal to the input.
  Json cues = Json::array({phrase("好", 1.0, 1.2), phrase("你", 0.0, 1.0)});
  Json result = stitched(cues);
  EXPECT_EQ(texts(result), (std::vector<std::string>{"你", "好"}));
  EXPECT_EQ(result[0], cues[1]);
  EXPECT_EQ(result[1], cues[0]);
}

TEST(StitchCues, AWindowTagDiffersFromNoWindow) {
  Json cues = Json::array({phrase("你", 0.0, 1.0), phrase("好", 1.0, 1.2, 24)});
  EXPECT_EQ(texts(stitched(cues)), (std::vector<std::string>{"你好"}));
  // A null window is no window either.
  cues = Json::array({phrase("你", 0.0, 1.0), phrase("好", 1.0, 1.2)});
  cues[0]["_window"] = nullptr;
  EXPECT_EQ(stitched(cues).size(), 2u);
  // Equal windows compare by value: 24 and 24.0 never join.
  cues = Json::array({phrase("你", 0.0, 1.0, 24), phrase("好", 1.0, 1.2, 24.0)});
  EXPECT_EQ(stitched(cues).size(), 2u);
}

TEST(StitchCues, SortIsStableForEqualStarts) {
  // The second cue ends earlier, so a sort that also looked at the end would swap the two.
  Json a = phrase("first line", 10.0, 11.0);
  Json b = phrase("second line", 10.0, 10.5);
  EXPECT_EQ(texts(stitched(Json::array({a, b}))), (std::vector<std::string>{"first line", "second line"}));
}

TEST(StitchCues, GapLimitsAreInclusive) {
  struct Case {
    double current_end;
    double next_start;
    bool joins;
  };
  // The gap is the next start minus the current end. It may run from -0.08, a slight overlap, to
  // 1.25; -0.1 and 1.26 are just outside.
  const Case cases[] = {{0.08, 0.0, true}, {10.0, 11.25, true}, {10.0, 11.26, false}, {1.0, 0.9, false}};
  for (const auto& c : cases) {
    Json cues = Json::array({clipped_right(phrase("hello", c.current_end - 0.5, c.current_end, 0)),
                             phrase("world", c.next_start, c.next_start + 0.5, 24)});
    EXPECT_EQ(stitched(cues).size(), c.joins ? 1u : 2u) << c.current_end << " " << c.next_start;
  }
}

TEST(StitchCues, JoinedLengthLimitsDependOnHan) {
  struct Case {
    std::string current;
    std::string next;
    bool joins;
  };
  const std::string latin32(32, 'a');
  // With Han on both sides the limit is 18 letters: 10 + 8 joins, 10 + 9 does not. Otherwise it is
  // 64: 32 + 32 joins, 33 + 32 does not. The mixed pair has 30 letters, too many for the first
  // limit but not for the second.
  const Case cases[] = {
      {"一二三四五六七八九十", "一二三四五六七八", true},
      {"一二三四五六七八九十", "一二三四五六七八九", false},
      {latin32, latin32, true},
      {latin32 + "b", latin32, false},
      // Only one side contains Han: the Latin limit applies.
      {"一二三四五六七八九十", "abcdefghijklmnopqrst", true},
  };
  for (const auto& c : cases) {
    // The left cue is clipped and the gap is zero, so the length alone decides.
    Json cues = Json::array({clipped_right(phrase(c.current, 0.0, 1.0, 0)), phrase(c.next, 1.0, 2.0, 24)});
    EXPECT_EQ(stitched(cues).size(), c.joins ? 1u : 2u) << c.current << "+" << c.next;
  }
}

TEST(StitchCues, ShortChineseFragmentsJoinWithoutClipping) {
  // No "_right" here: a Chinese fragment of one letter joins by its shortness alone, across a gap
  // of 0.2 s.
  Json cues = Json::array({phrase("我爱你", 0.0, 1.0, 0), phrase("啊", 1.2, 1.4, 24)});
  EXPECT_EQ(texts(stitched(cues)), (std::vector<std::string>{"我爱你啊"}));
  // Three letters on each side are no fragment.
  cues = Json::array({phrase("我爱你", 0.0, 1.0, 0), phrase("中国人", 1.2, 1.4, 24)});
  EXPECT_EQ(stitched(cues).size(), 2u);
  // A short Latin fragment is no Chinese fragment.
  cues = Json::array({phrase("我爱你", 0.0, 1.0, 0), phrase("ok", 1.2, 1.4, 24)});
  EXPECT_EQ(stitched(cues).size(), 2u);
}

TEST(StitchCues, SeparatorOnlyBetweenAsciiLetters) {
  struct Case {
    std::string current;
    std::string next;
    std::string joined;
  };
  // A space is added only when ASCII letters meet directly. A digit, an accented letter, an empty
  // side or a space already there prevents it.
  const Case cases[] = {
      {"hello", "world", "hello world"}, {"你好", "世界", "你好世界"}, {"abc", "123", "abc123"},
      {"hello ", "world", "hello world"}, {"é", "a", "éa"},         {"", "word", "word"},
  };
  for (const auto& c : cases) {
    Json cues = Json::array({clipped_right(phrase(c.current, 0.0, 1.0, 0)), phrase(c.next, 1.0, 2.0, 24)});
    Json result = stitched(cues);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["text"], c.joined);
  }
}

TEST(StitchCues, JoinUpdatesTimesTagsAndQuality) {
  Json current = clipped_right(phrase("我爱", 5.0, 6.0, 0));
  current["_left"] = true;
  current["style"] = "bold";
  // The two lists share "b", which must appear once in the result, at its first place.
  current["reviewReasons"] = {"a", "b"};
  Json next = phrase("你中国", 6.1, 6.4, 24);
  next["end"] = 5.9;  // ends before the current end
  next["words"][0]["estimated"] = true;
  next["words"][1]["probability"] = 0.0;
  next["reviewReasons"] = {"b", "c"};
  Json result = stitched(Json::array({current, next}));
  ASSERT_EQ(result.size(), 1u);
  const Json& cue = result[0];
  EXPECT_EQ(cue["text"], "我爱你中国");
  EXPECT_EQ(cue["start"], 5.0);
  // The end is taken from the next cue even though the current one ended later, at 6.0; it is not
  // the maximum of the two.
  EXPECT_EQ(cue["end"], 5.9);
  EXPECT_EQ(cue["_left"], true);
  // "_left" stays that of the current cue, while "_right" and "_window" come from the next. The
  // next has no "_right", so the mark of the current cue must not survive.
  EXPECT_EQ(cue["_right"], nullptr);
  EXPECT_EQ(cue["_window"], 24);
  EXPECT_EQ(cue["style"], "bold");
  EXPECT_EQ(cue["words"].size(), 5u);
  // One of five words is estimated: 4 / 5.
  EXPECT_EQ(cue["anchorCoverage"], 0.8);
  // The mean over all five words, the estimated one included: (4 * 0.9 + 0.0) / 5.
  EXPECT_EQ(cue["confidence"], 0.72);
  EXPECT_EQ(cue["timingQuality"], "anchored");
  EXPECT_EQ(cue["review"], true);  // reasons are present
  EXPECT_EQ(cue["reviewReasons"], Json({"a", "b", "c"}));
}

TEST(StitchCues, QualityWithoutReasonsLeavesReasonsAbsent) {
  Json current = clipped_right(phrase("我爱", 5.0, 6.0, 0));
  Json next = phrase("你中国", 6.0, 7.0, 24);
  // A repaired word alone makes the timing estimated, although no word is marked so. That by
  // itself does not ask for a review, as the checks below show.
  next["words"][2]["timingRepair"] = "estimated_suffix_bounded_estimate";
  Json cue = stitched(Json::array({current, next}))[0];
  EXPECT_EQ(cue["timingQuality"], "estimated");
  EXPECT_EQ(cue["review"], false);
  EXPECT_FALSE(cue.contains("reviewReasons"));
}

TEST(StitchCues, HintedFragmentsAskForAWholeLineCheck) {
  Json current = clipped_right(phrase("我爱", 5.0, 6.0, 0));
  // This hint and the one below hold falsy values, so the reason cannot depend on either being
  // true. Both keys are gone from the joined cue.
  current["secondaryAgrees"] = false;
  Json next = phrase("你中国", 6.0, 7.0, 24);
  next["alternativeText"] = "";
  Json cue = stitched(Json::array({current, next}))[0];
  EXPECT_EQ(cue["reviewReasons"], Json({"窗口拼接后请试听确认整句"}));
  EXPECT_EQ(cue["review"], true);
  EXPECT_FALSE(cue.contains("alternativeText"));
  EXPECT_FALSE(cue.contains("secondaryAgrees"));
}

// Builds two cues that meet near 49 s, the first ending and the second beginning with 我, both
// times estimated and with low probability. The first has window 24, so `next_window` sets the
// distance between the windows.
Json boundary_pair(double next_window) {
  Json current = clipped_right(phrase("跟着我", 48.5, 49.0, 24));
  current["words"][0]["end"] = 48.7;
  current["words"][1]["start"] = 48.7;
  current["words"][1]["end"] = 48.95;
  current["words"][2] = {{"word", "我"}, {"start", 48.95}, {"end", 49.0}, {"estimated", true}, {"probability", 0.1}};
  Json next = phrase("我们走", 49.01, 49.5, next_window);
  next["words"][0] = {{"word", "我"}, {"start", 49.01}, {"end", 49.1}, {"estimated", true}, {"probability", 0.2}};
  next["words"][1]["start"] = 49.1;
  next["words"][1]["end"] = 49.3;
  next["words"][2]["start"] = 49.3;
  return Json::array({current, next});
}

TEST(StitchCues, MergesACharacterRecognisedTwiceAtTheBoundary) {
  // Windows 24 and 48 are 24 apart, so the two 我 become one in the text and in the words. The
  // merged word spans both, from 48.95 to 49.1, and keeps the higher probability, 0.2.
  Json cue = stitched(boundary_pair(48))[0];
  EXPECT_EQ(cue["text"], "跟着我们走");
  ASSERT_EQ(cue["words"].size(), 5u);
  std::string words;
  for (const auto& w : cue["words"]) words += w["word"].get<std::string>();
  EXPECT_EQ(words, "跟着我们走");
  EXPECT_EQ(cue["words"][2]["start"], 48.95);
  EXPECT_EQ(cue["words"][2]["end"], 49.1);
  EXPECT_EQ(cue["words"][2]["probability"], 0.2);
}

TEST(StitchCues, KeepsBothCharactersUnlessTheWindowsAre24SecondsApart) {
  // Windows 24 and 49 are 25 apart: the cues still join, but both characters stay.
  Json cue = stitched(boundary_pair(49))[0];
  EXPECT_EQ(cue["text"], "跟着我我们走");
  EXPECT_EQ(cue["words"].size(), 6u);
  // A confident repeat is a real repeat.
  Json pair = boundary_pair(48);
  pair[1]["words"][0]["probability"] = 0.25;
  EXPECT_EQ(stitched(pair)[0]["text"], "跟着我我们走");
  // Without clipping the rule does not apply (here a short fragment joins).
  pair = boundary_pair(48);
  pair[0].erase("_right");
  // Three letters on each side would not join without clipping, so the next cue is cut to two. Its
  // third word goes too, to keep one word per letter.
  pair[1]["text"] = "我们";
  pair[1]["words"].erase(2);
  EXPECT_EQ(stitched(pair)[0]["text"], "跟着我我们");
}

TEST(StitchCues, KeepsTheRepeatWhenTheNextTextHasNoLetters) {
  Json pair = boundary_pair(48);
  // The words still begin with 我, but the text has no letter that could be dropped, so all 3 + 3
  // words are kept.
  pair[1]["text"] = "……";
  Json cue = stitched(pair)[0];
  EXPECT_EQ(cue["text"], "跟着我……");
  EXPECT_EQ(cue["words"].size(), 6u);
}

TEST(StitchCues, ChainsNeighbouringWindows) {
  // A joined cue takes over "_right" and "_window" from its last part, and so can go on joining.
  // "four" is not clipped, so the chain ends there although "five" follows without a gap.
  Json cues = Json::array({clipped_right(phrase("one two", 0.0, 1.0, 0)),
                           clipped_right(phrase("three", 1.0, 2.0, 24)), phrase("four", 2.5, 3.0, 48),
                           phrase("five", 3.0, 4.0, 72)});
  EXPECT_EQ(texts(stitched(cues)), (std::vector<std::string>{"one two three four", "five"}));
}

TEST(StitchCues, CuesWithoutWordsJoinAsEmptyLists) {
  // This cue has no "words" key at all, the next an empty list; both count as no words.
  Json current = {{"text", "你"}, {"start", 0.0}, {"end", 1.0}, {"_window", 0}};
  Json next = {{"text", "好"}, {"start", 1.0}, {"end", 2.0}, {"words", Json::array()}, {"_window", 24}};
  Json cue = stitched(Json::array({current, next}))[0];
  EXPECT_EQ(cue["text"], "你好");
  EXPECT_EQ(cue["words"], Json::array());
  // No words means coverage 0.0, not a division by zero, and that is low enough to ask for a
  // review.
  EXPECT_EQ(cue["anchorCoverage"], 0.0);
  EXPECT_EQ(cue["review"], true);
}

TEST(StitchCues, RefusesMalformedCues) {
  // In turn: a start that is a string, a text that is a number, a missing end, words that are an
  // object, an element that is no object, and an outer value that is no array.
  const char* bad[] = {
      R"([{"text": "a", "start": "1", "end": 2, "words": []}])",
      R"([{"text": 5, "start": 1, "end": 2, "words": []}])",
      R"([{"text": "a", "start": 1, "words": []}])",
      R"([{"text": "a", "start": 1, "end": 2, "words": {}}])",
      R"([7])",
      R"({"text": "a"})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(stitch_cues(parse_json(text)), std::invalid_argument) << text;
  }
  // An empty list is valid input and gives an empty list.
  EXPECT_EQ(stitch_cues(Json::array()), Json::array());
}

}  // namespace
}  // namespace kelvo::alignment
