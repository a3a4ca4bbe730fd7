#include "common/ascii_text.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(AsciiText, LowersOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("HTTPS_Proxy.MP3"), "https_proxy.mp3");
  EXPECT_EQ(lower_ascii("ÄÖ歌"), "ÄÖ歌");  // other bytes as they stand
  EXPECT_EQ(lower_ascii(""), "");
}

TEST(AsciiText, TrimsTheGivenSpaceAtBothEnds) {
  EXPECT_EQ(trim_ascii(" \t\r\n\f\va b\v"), "a b");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ascii("\fvalue\r\n", " \t\r\n"), "\fvalue");
}

TEST(AsciiText, ComparesIgnoringOnlyTheCaseOfAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("Host", "Hosts"));
  EXPECT_FALSE(ascii_iequals("[", "{"));       // 0x5B and 0x7B differ by the case bit only
  EXPECT_FALSE(ascii_iequals("Ä", "ä"));       // other bytes must match as they stand
}

}  // namespace
}  // namespace kelvo
