#include "common/utf.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using namespace std::string_literals;

TEST(Utf, LossyDecodingReplacesEachMaximalIllFormedPart) {
  const struct {
    std::string bytes;
    std::u32string text;
  } cases[] = {
      {"abc", U"abc"},
      {"\0a"s, U"\0a"s},
      {"\xe4\xb8\xad", U"\u4e2d"},
      {"\xf0\x9f\x8e\xb5", U"\U0001F3B5"},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", U"\uffff\U0010FFFF"},
      {"a\xff" "b", U"a\ufffdb"},
      {"\x80\xbf", U"\ufffd\ufffd"},  // continuation bytes alone, one each
      // A truncated sequence is one replacement, not one a byte.
      {"\xe4\xb8" "x", U"\ufffdx"},
      {"\xf0\x9f\x8e", U"\ufffd"},
      {"\xf0\x9f\x8e" "\xe4\xb8\xad", U"\ufffd\u4e2d"},
      {"\xe4", U"\ufffd"},
      // Surrogates, overlong forms and values above U+10FFFF are refused at
      // their second byte.
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"\xed\x9f\xbf", U"\ud7ff"},
      {"\xc0\xaf", U"\ufffd\ufffd"},
      {"\xc1\xbf", U"\ufffd\ufffd"},
      {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},
      {"\xf0\x8f\xbf\xbf", U"\ufffd\ufffd\ufffd\ufffd"},
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      {"\xf5\x80\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      {"\xfe\xfe\xff", U"\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf, WellFormedTextIsToldApartAndMendedAsLossyDecodingReadsIt) {
  const struct {
    std::string bytes;
    bool well_formed;
  } cases[] = {
      {"", true},
      {"plain ascii text", true},
      {"\0a"s, true},
      {"歌词 \xf0\x9f\x8e\xb5 \xef\xbf\xbd", true},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},
      {"t\xe9st.mp3", false},
      {"\xb8\xe8\xb4\xca.mp3", false},
      {"\xe4\xb8", false},
      {"\xed\xa0\x80", false},
      {"\xc0\xaf", false},
      {"\xf4\x90\x80\x80", false},
      {"\x80", false},
  };
  // Each case also after a long ASCII run, which is passed over a word at a time.
  for (const std::string& prefix : {""s, "0123456789abcdefghij"s}) {
    for (const auto& c : cases) {
      const std::string bytes = prefix + c.bytes;
      EXPECT_EQ(is_utf8(bytes), c.well_formed) << testing::PrintToString(bytes);
      EXPECT_EQ(mended_utf8(bytes), encode_utf8(decode_utf8_lossy(bytes))) << testing::PrintToString(bytes);
    }
  }
}

TEST(Utf, SequencesAreSteppedOverOneWellFormedOrIllFormedPartAtATime) {
  const std::string text = "a\xe6\xad\x8c\xe6\xad" "b\xf0\x9f\x8e\xb5";
  std::size_t at = 0;
  EXPECT_EQ(next_utf8(text, at), U'a');
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(next_utf8(text, at), U'\u6b4c');
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(next_utf8(text, at), std::nullopt);  // cut short by "b"
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(next_utf8(text, at), U'b');
  EXPECT_EQ(next_utf8(text, at), U'\U0001F3B5');
  EXPECT_EQ(at, text.size());
  // Runs of multi-byte sequences end at ASCII and at an ill-formed part.
  EXPECT_EQ(multibyte_run_end(text, 0), 0u);
  EXPECT_EQ(multibyte_run_end(text, 1), 4u);
  EXPECT_EQ(multibyte_run_end(text, 4), 4u);
  EXPECT_EQ(multibyte_run_end(text, 7), text.size());
}

TEST(Utf, EncodingIsTheInverseOfDecodingWellFormedText) {
  for (const std::string& text : {""s, "abc"s, "\0x"s, "\xe4\xb8\xad\xe6\x96\x87"s, "\xf0\x9f\x8e\xb5\xc2\xa0\xef\xbf\xbd"s}) {
    EXPECT_EQ(encode_utf8(decode_utf8_lossy(text)), text);
  }
  EXPECT_EQ(encode_utf8(U"我\U0001F600"), "我\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf8_lossy(encode_utf8(U"混合 text ①")), U"混合 text ①");
  // What is no Unicode scalar value is written as U+FFFD.
  EXPECT_EQ(encode_utf8(std::u32string{U'a', 0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF}),
            "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  std::string out = "a";
  append_utf8(out, U'\u00e9');
  append_utf8(out, U'\U0001F3B5');
  EXPECT_EQ(out, "a\xc3\xa9\xf0\x9f\x8e\xb5");
}

TEST(Utf, Utf16AndUtf32BytesAreTakenOnlyWhenWellFormed) {
  const struct {
    std::string bytes;
    bool big_endian;
    int width;
    std::optional<std::string> utf8;
  } cases[] = {
      {"\x4e\x2d\x00\x41"s, true, 16, "\xe4\xb8\xad" "A"},
      {"\x2d\x4e\x41\x00"s, false, 16, "\xe4\xb8\xad" "A"},
      {"\xd8\x3c\xdf\xb5"s, true, 16, "\xf0\x9f\x8e\xb5"},    // a surrogate pair
      {"\xfe\xff\x00\x41"s, true, 16, "\xef\xbb\xbf" "A"},   // a mark is a character here
      {""s, true, 16, ""},
      {"\x00\x41\x00"s, true, 16, std::nullopt},             // odd length
      {"\xd8\x3c"s, true, 16, std::nullopt},                 // high surrogate at the end
      {"\xd8\x3c\x00\x41"s, true, 16, std::nullopt},         // high surrogate, no low
      {"\xdf\xb5\xd8\x3c"s, true, 16, std::nullopt},         // pair in the wrong order
      {"\x00\xdc"s, false, 16, std::nullopt},                // lone low surrogate
      {"\x00\x00\x4e\x2d"s, true, 32, "\xe4\xb8\xad"},
      {"\xb5\xf3\x01\x00"s, false, 32, "\xf0\x9f\x8e\xb5"},
      {"\x00\x10\xff\xff"s, true, 32, "\xf4\x8f\xbf\xbf"},
      {"\x00\x11\x00\x00"s, true, 32, std::nullopt},         // above U+10FFFF
      {"\xff\xff\xff\xff"s, true, 32, std::nullopt},
      {"\x00\x00\xd8\x00"s, true, 32, std::nullopt},         // a surrogate
      {"\x00\x00\x00\x41\x00"s, true, 32, std::nullopt},     // length
  };
  for (const auto& c : cases) {
    const std::optional<std::string> utf8 =
        c.width == 16 ? utf8_from_utf16(c.bytes, c.big_endian) : utf8_from_utf32(c.bytes, c.big_endian);
    EXPECT_EQ(utf8, c.utf8) << testing::PrintToString(c.bytes) << " UTF-" << c.width;
  }
}

// Windows' wide characters are the same units in wchar_t.
TEST(Utf, Utf16UnitsWithAnUnpairedSurrogateHaveNoExactText) {
  const struct {
    std::u16string units;
    std::optional<std::string> exact;
    std::string shown;
  } cases[] = {
      {u"歌 a", "歌 a", "歌 a"},
      {u"\U0001F3B5", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {u"a\xd83c" "b"s, std::nullopt, "a\xef\xbf\xbd" "b"},
      {u"\xdfb5"s, std::nullopt, "\xef\xbf\xbd"},
      {u""s, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_from_utf16_units(c.units), c.exact) << c.shown;
    EXPECT_EQ(utf8_from_utf16_units_lossy(c.units), c.shown);
    const std::wstring wide(c.units.begin(), c.units.end());
    EXPECT_EQ(utf8_from_wide(wide), c.exact) << c.shown;
    EXPECT_EQ(utf8_from_wide_lossy(wide), c.shown);
    if (c.exact) {
      EXPECT_EQ(wide_from_utf8(*c.exact), wide) << c.shown;
    }
  }
  // Bytes that are not UTF-8 reach the system as U+FFFD, never as a
  // shorter or empty name.
  EXPECT_EQ(wide_from_utf8("t\xe9st"), (std::wstring{L't', 0xFFFD, L's', L't'}));
}

}  // namespace
}  // namespace kelvo
