/*
 * Checks how timed letters are grouped into phrases and how phrases become cues. timed_words makes
 * one word per letter, and phrase_lengths runs phrase_ranges on them and reduces the result to
 * letter counts. FixedSegmenter takes the place of the dictionary there, so that cuts depend only
 * on the lengths, pauses, scripts and token ends a test supplies. Later tests use the real
 * chinese_word_segmenter, then segment_words, whose cues for two neighbouring ranges are finally
 * passed to stitch_cues.
 */
#include "alignment/phrases.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "alignment/stitch.h"
#include "alignment/text.h"

namespace kelvo::alignment {
namespace {

// A stand-in segmenter: tokens end only where told (and at the text's end).
class FixedSegmenter final : public WordSegmenter {
 public:
  explicit FixedSegmenter(std::set<std::size_t> ends = {}) : ends_(std::move(ends)) {}
  // The set gives its ends in ascending order and the text's size is appended without a check, so
  // the ends given must lie below that size to keep the result sorted and free of repeats. {7} on
  // 20 letters gives {7, 20}.
  std::vector<std::size_t> token_ends(std::u32string_view text) const override {
    std::vector<std::size_t> result(ends_.begin(), ends_.end());
    result.push_back(text.size());
    return result;
  }

 private:
  std::set<std::size_t> ends_;
};

// Back-to-back aligned words of 0.2 s for every letter of `text`, with extra
// pauses before the given letters.
Json timed_words(const std::string& text, std::map<std::size_t, double> pauses = {}, double start = 0.0) {
  std::u32string points = decode_utf8_lossy(text);
  Json words = Json::array();
  double t = start;
  auto letters = normal_chars(std::u32string_view(points));
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // The key is the index of a letter, not its position in the text. The pause is added to the
    // running time, so it moves this letter and the later ones alike.
    t += pauses.count(i) ? pauses[i] : 0.0;
    // The word is cut from the decoded text by code point position, so it keeps its original case;
    // the letter in normal_chars is lower-cased.
    words.push_back({{"word", encode_utf8(points.substr(letters[i].position, 1))},
                     {"start", t},
                     {"end", t + 0.2},
                     {"estimated", false},
                     {"probability", 0.9}});
    t += 0.2;
  }
  return words;
}

// Ranges index words, so these lengths count letters and leave out spaces and punctuation.
std::vector<std::size_t> lengths(const std::vector<PhraseRange>& phrases) {
  std::vector<std::size_t> result;
  for (const auto& p : phrases) result.push_back(p.end - p.begin);
  return result;
}

// Also compares the words with a copy taken before the call, so a phrase_ranges that altered its
// input would fail in the tests that come through here.
std::vector<std::size_t> phrase_lengths(const std::string& text, std::map<std::size_t, double> pauses = {},
                                        const FixedSegmenter& segmenter = FixedSegmenter()) {
  Json words = timed_words(text, pauses);
  Json before = words;
  auto phrases = phrase_ranges(text, words, segmenter);
  EXPECT_EQ(words, before);
  return lengths(phrases);
}

// Appends a whole string n times because the character takes several bytes in UTF-8, which the
// fill constructor of std::string cannot repeat.
std::string han(std::size_t n) {
  std::string result;
  for (std::size_t i = 0; i < n; ++i) result += "字";
  return result;
}

using Lengths = std::vector<std::size_t>;

// 18 letters stay whole and 19 are cut. The cut falls in the middle when nothing else attracts it,
// with the shorter part first for an odd count: 19 gives 9 and 10.
TEST(PhraseRanges, ChineseLengthsNearTwelve) {
  EXPECT_EQ(phrase_lengths(han(14)), Lengths({14}));
  EXPECT_EQ(phrase_lengths(han(24)), Lengths({12, 12}));
  EXPECT_EQ(phrase_lengths(han(19)), Lengths({9, 10}));
  EXPECT_EQ(phrase_lengths(han(20)), Lengths({10, 10}));
  EXPECT_EQ(phrase_lengths(han(18)), Lengths({18}));
}

// Without a pause or a token end, 20 letters divide into 10 and 10. Either one at letter 7 is
// enough to move the cut there.
TEST(PhraseRanges, PausesAndWordEndsAttractCuts) {
  EXPECT_EQ(phrase_lengths(han(20), {{7, 0.8}}), Lengths({7, 13}));
  EXPECT_EQ(phrase_lengths(han(20), {}, FixedSegmenter({7})), Lengths({7, 13}));
}

TEST(PhraseRanges, HardCutsAndOrphans) {
  struct Case {
    std::string text;
    std::map<std::size_t, double> pauses;
    Lengths expected;
  };
  // Punctuation cuts even a short text. A pause of 2.0 s cuts off a single letter, while 1.0 s
  // leaves the four together. 我爱你3D电影 stays whole, but one more letter lets 电影院 stand alone,
  // giving 5 and 3. Text without letters gives no phrase at all.
  const Case cases[] = {
      {"你好，世界", {}, {2, 2}},
      {"我爱你啊", {{3, 2.0}}, {3, 1}},
      {"我爱你啊", {{3, 1.0}}, {4}},
      {"我爱你baby", {}, {3, 4}},
      {"我爱你3D电影", {}, {7}},
      {"我爱你3D电影院", {}, {5, 3}},
      {"I love you so much", {}, {14}},
      {"", {}, {}},
      {"，。!", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(phrase_lengths(c.text, c.pauses), c.expected) << c.text;
}

TEST(PhraseRanges, NeverSplitsALatinWord) {
  std::string spaced;
  for (int w = 0; w < 7; ++w) spaced += (w ? " " : "") + std::string(10, static_cast<char>('a' + w));
  // The middle of the 70 letters, 35, lies inside the fourth word, so the cut moves back to that
  // word's start at 30. A single word of 70 letters has no place to cut and stays whole, however
  // long.
  EXPECT_EQ(phrase_lengths(spaced), Lengths({30, 40}));
  EXPECT_EQ(phrase_lengths(std::string(70, 'x')), Lengths({70}));
  // Digits are no alphabetic letters: a run of them may be cut anywhere.
  EXPECT_EQ(phrase_lengths(std::string(70, '7')), Lengths({35, 35}));
}

TEST(PhraseRanges, RefusesTooFewWords) {
  // Two words for a text of three letters: phrase_ranges needs a word for every letter and throws
  // rather than guess. Below, the count fits but a word without "end" is refused as well.
  Json words = timed_words("我爱");
  EXPECT_THROW(phrase_ranges("我爱你", words, FixedSegmenter()), std::invalid_argument);
  words[1].erase("end");
  EXPECT_THROW(phrase_ranges("我爱", words, FixedSegmenter()), std::invalid_argument);
}

TEST(ChineseWordSegmenter, SplitsIntoDictionaryWords) {
  const WordSegmenter& segmenter = chinese_word_segmenter();
  // The ends are exclusive and cumulative: 3 closes 我爱你, 5 closes 中国, and the last equals the 19
  // characters of the text.
  EXPECT_EQ(segmenter.token_ends(U"我爱你中国今天天气很好我们一起去看电影"),
            (std::vector<std::size_t>{3, 5, 7, 9, 11, 13, 16, 17, 19}));
  // Offsets count code points, not UTF-16 units.
  auto ends = segmenter.token_ends(U"\U0001F600\U00020000我爱你 ok");
  ASSERT_FALSE(ends.empty());
  // Two supplementary characters, three Han, a space and two Latin letters make 8 code points; in
  // UTF-16 they would be 10 units.
  EXPECT_EQ(ends.back(), 8u);
  EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
  // Empty text has no token, so there is no end either; FixedSegmenter would return one end, 0,
  // here.
  EXPECT_TRUE(segmenter.token_ends(U"").empty());
}

TEST(ChineseWordSegmenter, PhrasesCutAtDictionaryWords) {
  std::string text = "我爱你中国今天天气很好我们一起去看电影";
  // Of the two near-middle cuts of 19 letters, 9 is a token end, after 天气, while 10 would split
  // 很好.
  EXPECT_EQ(lengths(phrase_ranges(text, timed_words(text))), Lengths({9, 10}));
}

TEST(ChineseWordSegmenter, IsSafeFromManyThreads) {
  std::u32string text = U"我爱你中国今天天气很好我们一起去看电影";
  auto expected = chinese_word_segmenter().token_ends(text);
  std::vector<std::thread> threads;
  std::vector<bool> same(4, false);
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      // After a first mismatch the short circuit skips the remaining calls and the result stays
      // false.
      for (int k = 0; k < 50; ++k) all = all && chinese_word_segmenter().token_ends(text) == expected;
      same[t] = all;
    });
  }
  for (auto& thread : threads) thread.join();
  for (bool s : same) EXPECT_TRUE(s);
}

TEST(SegmentWords, SplitsPhrasesAtTheOwnershipBoundary) {
  std::string text = "我爱你中国";
  // The five letters start at 24.5 and last 0.2 s each, so the third, 你, runs from 24.9 to 25.1
  // across the boundary at 25. It belongs to the second range alone, and its start is clipped to
  // 25.0 there. "_right" on the first cue and "_left" on the second record that the phrase was cut
  // at that side.
  Json words = timed_words(text, {}, 24.5);
  Json before = words;
  Json first = segment_words(text, words, 0, 0, 25, FixedSegmenter());
  Json second = segment_words(text, words, 24, 25, 49, FixedSegmenter());
  EXPECT_EQ(words, before);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0]["text"], "我爱");
  EXPECT_EQ(first[0]["_right"], true);
  EXPECT_EQ(first[0]["_left"], false);
  EXPECT_EQ(first[0]["_window"], 0.0);
  EXPECT_EQ(second[0]["text"], "你中国");
  EXPECT_EQ(second[0]["start"], 25.0);
  EXPECT_EQ(second[0]["end"], 25.5);
  EXPECT_EQ(second[0]["words"][0]["start"], 25.0);
  EXPECT_EQ(second[0]["_left"], true);
  EXPECT_EQ(second[0]["_right"], false);
  // Passed in reverse order, so the stitching has to sort by start before it can rejoin the
  // phrase.
  Json stitched = stitch_cues(Json::array({second[0], first[0]}));
  ASSERT_EQ(stitched.size(), 1u);
  EXPECT_EQ(stitched[0]["text"], "我爱你中国");
  // Nothing owned: no cue.
  EXPECT_EQ(segment_words(text, words, 48, 49, 73, FixedSegmenter()), Json::array());
}

TEST(SegmentWords, FillsQualityFieldsInOrder) {
  std::string text = "我爱你呀";
  Json words = timed_words(text, {}, 1.0);
  Json cue = segment_words(text, words, 0, 0, 25, FixedSegmenter())[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : cue.items()) keys.push_back(key);
  // Compares the keys as a sequence, so inserting a field elsewhere fails even when the values are
  // right. "reviewReasons" is absent, not empty, when there is no reason.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "start", "end", "words", "timingQuality", "review",
                                            "anchorCoverage", "confidence", "_window", "_left", "_right"}));
  EXPECT_EQ(cue["timingQuality"], "anchored");
  EXPECT_EQ(cue["review"], false);
  EXPECT_EQ(cue["anchorCoverage"], 1.0);
  EXPECT_EQ(cue["confidence"], 0.9);
  EXPECT_EQ(cue["start"], 1.0);
  // Four letters of 0.2 s from 1.0. The comparison is exact, so the end must not carry the small
  // error that repeated addition of 0.2 can leave.
  EXPECT_EQ(cue["end"], 1.8);

  // Coverage 0.75: review, estimated, no reasons.
  Json partly = words;
  partly[1]["estimated"] = true;
  cue = segment_words(text, partly, 0, 0, 25, FixedSegmenter())[0];
  EXPECT_EQ(cue["review"], true);
  EXPECT_EQ(cue["timingQuality"], "estimated");
  EXPECT_EQ(cue["anchorCoverage"], 0.75);
  EXPECT_FALSE(cue.contains("reviewReasons"));

  // Coverage 1, mean probability 0.2: review, anchored.
  Json unsure = words;
  // Low probability affects the confidence and not the coverage, so review is set while the timing
  // still counts as anchored.
  for (auto& w : unsure) w["probability"] = 0.2;
  cue = segment_words(text, unsure, 0, 0, 25, FixedSegmenter())[0];
  EXPECT_EQ(cue["review"], true);
  EXPECT_EQ(cue["timingQuality"], "anchored");

  // A word without time: its reason.
  Json timeless = words;
  timeless[3]["estimated"] = true;
  timeless[3]["end"] = timeless[3]["start"];
  cue = segment_words(text, timeless, 0, 0, 25, FixedSegmenter())[0];
  EXPECT_EQ(cue["reviewReasons"], Json({"有字缺少有效时间，请试听核对"}));

  // A repaired word wins over a missing time.
  timeless[0]["timingRepair"] = "estimated_prefix_bounded_estimate";
  cue = segment_words(text, timeless, 0, 0, 25, FixedSegmenter())[0];
  EXPECT_EQ(cue["reviewReasons"], Json({"首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对"}));
  EXPECT_EQ(cue["timingQuality"], "estimated");
}

TEST(SegmentWords, CueTextKeepsWhatLiesBetweenLetters) {
  std::string text = "Hello, big world";
  // The range 0..100 is far wider than the 2.6 s of words, so no letter is lost to ownership.
  Json cues = segment_words(text, timed_words(text), 0, 0, 100, FixedSegmenter());
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0]["text"], "Hello, big world");
  // Words exist for the letters only: 5 + 3 + 5 = 13. The comma and the spaces of the cue's text
  // come from the source text.
  EXPECT_EQ(cues[0]["words"].size(), 13u);
}

}  // namespace
}  // namespace kelvo::alignment
