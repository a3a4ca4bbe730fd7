/*
 * Checks the ASCII text helpers on literal inputs: changing and ignoring letter case, trimming,
 * and percent decoding, with letters outside ASCII keeping their case.
 */
#include "common/ascii_text.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(AsciiText, LowersOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("HTTPS_Proxy.MP3"), "https_proxy.mp3");
  EXPECT_EQ(lower_ascii("ÄÖ歌"), "ÄÖ歌");  // other bytes as they stand
  EXPECT_EQ(lower_ascii(""), "");
}

TEST(AsciiText, ComparesIgnoringOnlyAsciiCase) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("Host", "Hosts"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Host", "Hist"));
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by the case bit alone
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC4", "\xE4"));  // Latin-1 Ä and ä are not ASCII letters
  EXPECT_EQ(lower_ascii('Q'), 'q');
  EXPECT_EQ(lower_ascii('@'), '@');
}

TEST(AsciiText, TrimsTheGivenSpaceAtBothEnds) {
  EXPECT_EQ(trim_ascii(" \t\r\n\f\va b\v"), "a b");
  EXPECT_EQ(trim_ascii(" \t "), "");
  // The second argument replaces the default set instead of adding to it, so the form feed,
  // trimmed above, stays here.
  EXPECT_EQ(trim_ascii("\fvalue\r\n", " \t\r\n"), "\fvalue");
}

TEST(AsciiText, PercentDecodesOnlyCompleteEscapes) {
  const struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"%41%62c", "Abc"},           {"a%2fb%2F", "a/b/"},  {"%E6%AD%8C", "歌"},
      {"%00", std::string(1, '\0')}, {"100%", "100%"},      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},         {"%%41", "%A"},        {"", ""},
  };
  // Incomplete or non-hex escapes stay as written. In "%%41" the first percent sign is kept and
  // decoding resumes at the next character, giving "%A".
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace kelvo
