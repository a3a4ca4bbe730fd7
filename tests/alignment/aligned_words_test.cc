/*
 * Checks how timed anchors are spread over the single letters of a text. Most cases build anchors,
 * run them through a wrapper that also watches the input for changes, and compare words, times and
 * coverage with literal values. Together they fix the rules for letters no anchor matches, for
 * times that collide or leave the bounds, for marks carried over from anchors, and for input that
 * is refused.
 */
#include "alignment/aligned_words.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvo::alignment {
namespace {

Json anchor(const std::string& text, double start, double end, double probability = 0.9) {
  return {{"word", text}, {"start", start}, {"end", end}, {"probability", probability}};
}

// Every call through this wrapper also proves that the anchors are left unchanged. The tests for
// refused input call the function directly.
AlignedWords aligned(const std::string& text, const Json& anchors, double start, double end) {
  Json before = anchors;
  AlignedWords result = aligned_words(text, anchors, start, end);
  EXPECT_EQ(anchors, before);
  return result;
}

struct Expected {
  std::string word;
  double start;
  double end;
  bool estimated;
  double probability;
};

void expect_words(const Json& words, const std::vector<Expected>& expected) {
  // A wrong count must stop here, because the loop indexes words by the expected rows.
  ASSERT_EQ(words.size(), expected.size()) << words;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(words[i]["word"], e.word) << i;
    // Times are compared exactly, without a tolerance, so a result that differs from the literal
    // in its last bit fails.
    EXPECT_EQ(words[i]["start"], e.start) << i;
    EXPECT_EQ(words[i]["end"], e.end) << i;
    EXPECT_EQ(words[i]["estimated"], e.estimated) << i;
    EXPECT_EQ(words[i]["probability"], e.probability) << i;
  }
}

// The 0.6 s of the anchor are shared equally, 0.2 s a letter, and each letter takes over the
// anchor's probability.
TEST(AlignedWords, SpreadsAnAnchorOverItsLetters) {
  AlignedWords result = aligned("我爱你", Json::array({anchor("我爱你", 1.0, 1.6)}), 0, 10);
  expect_words(result.words, {{"我", 1.0, 1.2, false, 0.9}, {"爱", 1.2, 1.4, false, 0.9}, {"你", 1.4, 1.6, false, 0.9}});
  EXPECT_EQ(result.coverage, 1.0);
  EXPECT_EQ(result.words[0].size(), 5u);  // no repair or manual fields
}

TEST(AlignedWords, FillsUnmatchedLettersFromTheirNeighbours) {
  AlignedWords result =
      aligned("我很爱你", Json::array({anchor("我", 1.0, 1.2, 0.8), anchor("爱你", 1.5, 1.9, 0.8)}), 0, 10);
  // The unmatched letter fills the gap from 1.2 to 1.5 and gets probability 0. Three matched
  // letters of four give the coverage of 0.75.
  expect_words(result.words, {{"我", 1.0, 1.2, false, 0.8},
                              {"很", 1.2, 1.5, true, 0.0},
                              {"爱", 1.5, 1.7, false, 0.8},
                              {"你", 1.7, 1.9, false, 0.8}});
  EXPECT_EQ(result.coverage, 0.75);

  result = aligned("啊我", Json::array({anchor("我", 5.0, 5.3)}), 0, 10);
  // A leading run is laid backwards from the next matched letter at 0.24 s each: 5.0 - 0.24 =
  // 4.76.
  expect_words(result.words, {{"啊", 4.76, 5.0, true, 0.0}, {"我", 5.0, 5.3, false, 0.9}});

  result = aligned("你好", Json::array(), 0, 10);
  // With no anchor at all the run is laid back from the end bound: 10 - 2 * 0.24 = 9.52.
  expect_words(result.words, {{"你", 9.52, 9.76, true, 0.0}, {"好", 9.76, 10.0, true, 0.0}});
  EXPECT_EQ(result.coverage, 0.0);

  // A trailing run gets 0.24 s per letter, up to the end bound.
  result = aligned("我们走", Json::array({anchor("我", 5.0, 5.3)}), 0, 5.5);
  // Two letters would need 0.48 s and end at 5.78, past the bound of 5.5, so they share the
  // remaining 0.2 s.
  expect_words(result.words, {{"我", 5.0, 5.3, false, 0.9}, {"们", 5.3, 5.4, true, 0.0}, {"走", 5.4, 5.5, true, 0.0}});
}

// The second anchor starts at 1.2, inside the first, which lasts until 2.0. Its letter is pushed
// to 2.0 and left with no length, so it counts as estimated although an anchor matched it.
TEST(AlignedWords, KeepsWordsInOrderAndMarksSqueezedOnes) {
  AlignedWords result =
      aligned("我爱你", Json::array({anchor("我爱", 1.0, 2.0), anchor("你", 1.2, 1.4)}), 0, 10);
  ASSERT_EQ(result.words.size(), 3u);
  EXPECT_EQ(result.words[2]["start"], 2.0);  // not before the previous end
  EXPECT_EQ(result.words[2]["end"], 2.0);
  EXPECT_EQ(result.words[2]["estimated"], true);
  EXPECT_EQ(result.words[1]["estimated"], false);
  // Times are clamped into the bounds.
  result = aligned("我爱", Json::array({anchor("我爱", -1.0, 11.0)}), 0, 10);
  EXPECT_EQ(result.words[0]["start"], 0.0);
  EXPECT_EQ(result.words[1]["end"], 10.0);
}

// The pinned anchor covers two letters and both must carry the manual mark. A repair mark is
// passed on per anchor too, and the earlier original times go with it when the anchor has them.
TEST(AlignedWords, CarriesManualAndRepairMarksOfTheAnchor) {
  Json pinned = anchor("我爱", 1.0, 1.4);
  pinned["pinned"] = true;
  Json repaired = anchor("你", 1.4, 1.6);
  repaired["timingRepair"] = "estimated_suffix_bounded_estimate";
  Json original = anchor("呀", 1.6, 1.8);
  original["timingRepair"] = "estimated_suffix_bounded_estimate";
  original["timingOriginal"] = {{"start", 1.0}, {"end", 9.0}};
  AlignedWords result = aligned("我爱你呀", Json::array({pinned, repaired, original}), 0, 10);
  EXPECT_EQ(result.words[0]["timingManual"], true);
  EXPECT_EQ(result.words[1]["timingManual"], true);
  EXPECT_FALSE(result.words[2].contains("timingManual"));
  EXPECT_EQ(result.words[2]["timingRepair"], "estimated_suffix_bounded_estimate");
  EXPECT_EQ(result.words[2]["timingOriginal"], nullptr);
  EXPECT_EQ(result.words[3]["timingOriginal"], original["timingOriginal"]);
  EXPECT_FALSE(result.words[0].contains("timingRepair"));
}

TEST(AlignedWords, MatchesCaseInsensitivelyAndKeepsTheTextsCase) {
  AlignedWords result = aligned("Hello, WORLD", Json::array({anchor("hello", 0.0, 1.0), anchor("world", 1.0, 2.0)}), 0, 10);
  ASSERT_EQ(result.words.size(), 10u);
  EXPECT_EQ(result.words[0]["word"], "H");
  // Comma and space yield no words, so index 5 is the first letter after the five of the greeting.
  EXPECT_EQ(result.words[5]["word"], "W");
  EXPECT_EQ(result.words[5]["start"], 1.0);
  EXPECT_EQ(result.coverage, 1.0);
}

TEST(AlignedWords, HandlesMixedScriptsAndSupplementaryLetters) {
  // U+20000 is a letter outside the Han class; U+0130 lowers to two code points.
  AlignedWords result = aligned("İ爱\U00020000", Json::array({anchor("İ爱\U00020000", 0.0, 0.9)}), 0, 10);
  ASSERT_EQ(result.words.size(), 3u);
  EXPECT_EQ(result.words[0]["word"], "İ");
  EXPECT_EQ(result.words[2]["word"], "\U00020000");
  // The third of three equal shares of 0.9 s starts at 0.6. Counting the first letter as two after
  // lower-casing would shift this.
  EXPECT_EQ(result.words[2]["start"], 0.6);
  EXPECT_EQ(result.coverage, 1.0);
}

TEST(AlignedWords, TextWithoutLettersGivesNoWords) {
  AlignedWords result = aligned("，。 !?", Json::array({anchor("啊", 0.0, 1.0)}), 0, 10);
  EXPECT_EQ(result.words, Json::array());
  // Coverage of a text without letters is 0, not a division by the letter count.
  EXPECT_EQ(result.coverage, 0.0);
}

TEST(AlignedWords, RepairsASwallowedIntro) {
  Json intro = anchor("啊", 0.0, 15.0, 0.5);
  intro["estimated"] = true;
  // The estimated first letter claims 15 s. The repair leaves it 0.9 s before its neighbour, hence
  // 14.1, and it does not count as covered: 3 of 4 letters give 0.75.
  AlignedWords result = aligned("啊我爱你", Json::array({intro, anchor("我爱你", 15.0, 15.9)}), 0, 30);
  EXPECT_EQ(result.words[0]["timingRepair"], "estimated_prefix_bounded_estimate");
  EXPECT_EQ(result.words[0]["start"], 14.1);
  EXPECT_EQ(result.coverage, 0.75);
}

// A single malformed anchor refuses the whole call. The cases are text that is not a string, a
// missing end, an element that is not an object, and anchors that are not an array.
TEST(AlignedWords, RefusesMalformedAnchors) {
  EXPECT_THROW(aligned_words("我", Json::array({{{"word", 1}, {"start", 0}, {"end", 1}}}), 0, 10), std::invalid_argument);
  EXPECT_THROW(aligned_words("我", Json::array({{{"word", "我"}, {"start", 0}}}), 0, 10), std::invalid_argument);
  EXPECT_THROW(aligned_words("我", Json::array({5}), 0, 10), std::invalid_argument);
  EXPECT_THROW(aligned_words("我", Json::object(), 0, 10), std::invalid_argument);
  // An anchor without letters needs no times.
  EXPECT_NO_THROW(aligned_words("我", Json::array({{{"word", "，"}}}), 0, 10));
}

}  // namespace
}  // namespace kelvo::alignment
