/*
 * Checks the text helpers at their edges: line-end rewriting, trimming of Unicode blanks and
 * separator control bytes, and integer parsing that takes the whole string or nothing.
 */
#include "performance/text.h"

#include <gtest/gtest.h>

namespace kelvo::performance {
namespace {

TEST(TextHelpers, LineEndsTrimAndIntegers) {
  EXPECT_EQ(with_unix_line_ends(U"a\r\nb\rc\n\r\n"), U"a\nb\nc\n\n");
  EXPECT_EQ(trim(std::string_view(" \t\xc2\xa0x y\xe3\x80\x80\n")), "x y");
  // The literal is split because "\x1fa" would read as one hex escape.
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
