#include "alignment/reference_text.h"

#include <gtest/gtest.h>

namespace kelvo::alignment {
namespace {

TEST(ReferenceText, ReplacesClausesWithTheClosestSheetLine) {
  struct Case {
    const char* text;
    const char* sheet;
    const char* expected;
  };
  const Case cases[] = {
      // Equal scores (0.75): the greater line wins.
      {"abcd", "abcx\nabcy", "abcy"},
      {"abcd", "abcy\r\nabcx", "abcy"},
      {"我爱你中国", "[00:01.00]我爱你中国啊", "我爱你中国啊"},
      {"Hello World", "[01:02]HELLO, world!", "HELLO, world!"},
      // Exactly 0.72 replaces; 0.64 does not.
      {"abcdefghijkl", "abcdefghixyzw", "abcdefghixyzw"},
      {"abcdefghijkl", "abcdefghxyzwv", "abcdefghijkl"},
      // Separators are kept; short clauses stay.
      {"你好，abcd!", "abcy", "你好，abcy!"},
      {"你好，世界", "你好世界\n你好，世界啊", "你好，世界"},
      // Lines split at every line boundary; trimmed by Unicode white space.
      {"abcd", "zzzz\u2028\u3000abcx \u0085qqqq", "abcx"},
      // Time tags with any decimal digits; "[1:2.]" is no tag.
      {"abcd", "[\uFF10\uFF11:\uFF12\uFF13]abcx", "abcx"},
      {"abcd", "[1:2.]ab", "abcd"},
      // Length window 0.7 T .. 1.4 T.
      {"abcdefghij", "abcdefghijklmnop", "abcdefghij"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference_text(c.text, c.sheet), c.expected) << c.text << " / " << c.sheet;
  }
}

TEST(ReferenceText, SheetsWithoutUsableLinesChangeNothing) {
  const char* sheets[] = {"", "[00:01.00]\n[00:02.50]", "abc\n你好吗\n  \n", "[00:01]ab"};
  for (const char* sheet : sheets) {
    EXPECT_EQ(reference_text("我爱你中国，abcd", sheet), "我爱你中国，abcd") << sheet;
  }
  EXPECT_EQ(reference_text("", "abcd"), "");
}

}  // namespace
}  // namespace kelvo::alignment
