#include "alignment/text.h"

#include <gtest/gtest.h>

namespace kelvo::alignment {
namespace {

TEST(NormalChars, KeepsLettersAndNumbersOfEveryScriptWithTheirPositions) {
  // Han, Latin, fullwidth digit, circled number, vulgar fraction, superscript
  // two, Roman numeral, ideographic zero, kana, Hangul, and a letter from the
  // supplementary plane (U+10400 DESERET CAPITAL LONG I -> U+10428).
  std::u32string text = U"我A１①½²Ⅻ〇か한\U00010400";
  auto chars = normal_chars(std::u32string_view(text));
  ASSERT_EQ(chars.size(), text.size());
  EXPECT_EQ(chars[1], (NormalChar{1, U"a"}));
  EXPECT_EQ(chars[6], (NormalChar{6, U"ⅻ"}));
  EXPECT_EQ(chars[10], (NormalChar{10, U"\U00010428"}));
  for (std::size_t i = 0; i < chars.size(); ++i) EXPECT_EQ(chars[i].position, i);
}

TEST(NormalChars, SkipsSpacesPunctuationSymbolsAndMarks) {
  // space, comma, ideographic full stop, combining acute, euro sign, emoji
  auto chars = normal_chars(std::u32string_view(U" ,。\u0301€\U0001F600x"));
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0], (NormalChar{6, U"x"}));
}

TEST(NormalChars, UsesTheFullContextFreeLowerCaseMapping) {
  auto chars = normal_chars(std::u32string_view(U"İΣΑΣ"));
  ASSERT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars[0].letter, U"i\u0307");
  EXPECT_EQ(chars[1].letter, U"σ");
  EXPECT_EQ(chars[3].letter, U"σ");  // never the final form
}

TEST(NormalChars, CountsCodePointsOfUtf8Text) {
  auto chars = normal_chars(std::string_view("你 好\xF0\x90\x90\x80"));
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[1].position, 2u);
  EXPECT_EQ(chars[2].position, 3u);
  EXPECT_TRUE(normal_chars(std::string_view("")).empty());
  EXPECT_TRUE(normal_chars(std::string_view("!? ，。")).empty());
}

TEST(NormalChars, LengthIsAdditive) {
  std::u32string a = U"Hello, 世界 ½";
  std::u32string b = U"İ-42";
  EXPECT_EQ(normal_length(a + b), normal_length(a) + normal_length(b));
  EXPECT_EQ(normal_length(a), 8u);
}

TEST(CharacterClasses, PunctAndHanAreExactlyTheirCodePoints) {
  for (char32_t c : std::u32string(U"，。！？!?；;\n")) EXPECT_TRUE(is_punct(c));
  for (char32_t c : std::u32string(U",.、：\r")) EXPECT_FALSE(is_punct(c));
  EXPECT_TRUE(HAN.contains(0x3400));
  EXPECT_TRUE(HAN.contains(0x9FFF));
  EXPECT_TRUE(HAN.contains(0x4DC0));  // a Yijing hexagram
  EXPECT_FALSE(HAN.contains(0x33FF));
  EXPECT_FALSE(HAN.contains(0xF900));    // compatibility ideograph
  EXPECT_FALSE(HAN.contains(0x20000));   // extension B
  EXPECT_TRUE(is_han_character(U"我"));
  EXPECT_FALSE(is_han_character(U"我们"));
  EXPECT_FALSE(is_han_character(U"か"));
  EXPECT_TRUE(contains_han(U"abc我"));
  EXPECT_FALSE(contains_han(U"かな한"));
}

}  // namespace
}  // namespace kelvo::alignment
