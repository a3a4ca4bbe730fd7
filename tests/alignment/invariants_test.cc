// Properties that hold for every input, checked on seeded random lines of
// mixed scripts, punctuation, white space and supplementary-plane letters.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "alignment/aligned_words.h"
#include "alignment/phrases.h"
#include "alignment/stitch.h"
#include "alignment/text.h"

namespace kelvo::alignment {
namespace {

// Reports the whole text as one token, so the segmenter offers no boundary inside it and the
// phrase rules have to hold without its help.
class NoTokens final : public WordSegmenter {
 public:
  std::vector<std::size_t> token_ends(std::u32string_view text) const override { return {text.size()}; }
};

// Picks whole code points before encoding, so the UTF-8 is well formed. A length of 0 is possible,
// which brings empty lines into the checks.
std::string random_line(std::mt19937& random) {
  static const std::u32string kPieces = U"我爱你中国天气很好abcXYZ123 ，。!?\n'-①İΣ\U00020000\U0001F600ア한";
  std::uniform_int_distribution<std::size_t> length(0, 90);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::u32string text;
  for (std::size_t n = length(random); n > 0; --n) text.push_back(kPieces[piece(random)]);
  return encode_utf8(text);
}

// Each anchor covers up to three code points, punctuation included. A start may fall up to 0.3 s
// before the previous end, or below 0 for the first, so overlaps and times outside the bounds
// occur. Up to 30 anchors advancing at most 3 s each can reach 90 s, past the end bound of 60.
Json random_anchors(const std::string& text, std::mt19937& random) {
  std::u32string points = decode_utf8_lossy(text);
  std::uniform_real_distribution<double> step(-0.3, 1.5);
  std::bernoulli_distribution coin(0.3);
  Json anchors = Json::array();
  double t = 0;
  for (std::size_t i = 0; i < points.size(); i += 3) {
    double start = t + step(random);
    double end = start + std::abs(step(random));
    Json anchor = {{"word", encode_utf8(points.substr(i, 3))}, {"start", start}, {"end", end}, {"probability", 0.5}};
    if (coin(random)) anchor["estimated"] = true;
    anchors.push_back(std::move(anchor));
    t = end;
  }
  return anchors;
}

TEST(Invariants, AlignedWordsArePerLetterOrderedAndInsideTheBounds) {
  // The fixed seed repeats the same lines with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    std::string text = random_line(random);
    Json anchors = random_anchors(text, random);
    AlignedWords result = aligned_words(text, anchors, 0.0, 60.0);
    ASSERT_EQ(result.words.size(), normal_chars(std::string_view(text)).size()) << text;
    double previous = 0.0;
    for (const auto& word : result.words) {
      double start = word["start"].get<double>();
      double end = word["end"].get<double>();
      // Starting from 0.0, this checks the lower bound for the first word and the order for the
      // others.
      ASSERT_LE(previous, start) << text;
      ASSERT_LE(start, end) << text;
      ASSERT_LE(end, 60.0) << text;
      previous = end;
    }
    EXPECT_GE(result.coverage, 0.0);
    EXPECT_LE(result.coverage, 1.0);
  }
}

TEST(Invariants, PhrasesCoverEveryLetterOnceWithinTheChineseLimit) {
  std::mt19937 random(11);
  NoTokens segmenter;
  for (int round = 0; round < 120; ++round) {
    std::string text = random_line(random);
    Json words = aligned_words(text, random_anchors(text, random), 0.0, 60.0).words;
    auto phrases = phrase_ranges(text, words, segmenter);
    std::size_t expected_begin = 0;
    for (const auto& phrase : phrases) {
      // Each phrase must begin where the last one ended, which rules out gaps and overlaps. With
      // the final comparison against the word count, every letter is in exactly one phrase; a line
      // without letters passes with no phrases.
      ASSERT_EQ(phrase.begin, expected_begin) << text;
      ASSERT_LT(phrase.begin, phrase.end) << text;
      bool has_han = false;
      for (std::size_t i = phrase.begin; i < phrase.end; ++i) {
        has_han = has_han || is_han_character(decode_utf8_lossy(words[i]["word"].get<std::string>()));
      }
      // The limit of 18 letters is checked only for phrases with at least one Han character;
      // others may be longer.
      if (has_han) {
        ASSERT_LE(phrase.end - phrase.begin, 18u) << text;
      }
      expected_begin = phrase.end;
    }
    ASSERT_EQ(expected_begin, words.size()) << text;

    // Two overlapping windows give cues that stitch into start order.
    Json cues = segment_words(text, words, 0.0, 0.0, 25.0, segmenter);
    for (const auto& cue : segment_words(text, words, 24.0, 25.0, 60.0, segmenter)) cues.push_back(cue);
    Json stitched = stitch_cues(cues);
    for (std::size_t i = 1; i < stitched.size(); ++i) {
      // Equal starts are allowed.
      ASSERT_LE(stitched[i - 1]["start"].get<double>(), stitched[i]["start"].get<double>());
    }
    // Single words may have no length, since a start may equal its end, but a cue built from them
    // must last longer than 0. The check runs on the cues before stitching.
    for (const auto& cue : cues) ASSERT_GT(cue["end"].get<double>(), cue["start"].get<double>());
  }
}

}  // namespace
}  // namespace kelvo::alignment
