#include "performance/text.h"

#include <gtest/gtest.h>

namespace kelvo::performance {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string bytes;
    std::u32string text;
  };
  const Case cases[] = {
      {"abc", U"abc"},
      {"\xe4\xb8\xad", U"\u4e2d"},
      {"\xf0\x9f\x8e\xb5", U"\U0001F3B5"},
      {"a\xff" "b", U"a\ufffdb"},
      // A truncated three-byte sequence is one replacement, not two.
      {"\xe4\xb8" "x", U"\ufffdx"},
      // Surrogates and overlong forms are refused at their second byte.
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"\xc0\xaf", U"\ufffd\ufffd"},
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      {"\xe4", U"\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(TextHelpers, LineEndsTrimAndIntegers) {
  EXPECT_EQ(with_unix_line_ends(U"a\r\nb\rc\n\r\n"), U"a\nb\nc\n\n");
  EXPECT_EQ(trim(std::string_view(" \t\xc2\xa0x y\xe3\x80\x80\n")), "x y");
  EXPECT_EQ(trim(std::string_view("\x1f" "a\x1c")), "a");
  EXPECT_EQ(parse_integer("42"), 42);
  EXPECT_EQ(parse_integer("-7"), -7);
  EXPECT_EQ(parse_integer("+3"), 3);
  EXPECT_EQ(parse_integer("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_integer("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "-", "9223372036854775808", "1.0", "1e3", " 1", "0x10"}) {
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kelvo::performance
