/*
 * Checks how read_lrc turns lyric text into lines with optional start and end times. One table
 * drives the first test: each case's text is read, and both the result and the expected lines are
 * turned into text by the same helper and compared, so content, times and order are checked
 * together. The helper leaves row numbers out, so a second test compares those on their own. The
 * last test sets the same run of stamps before a long text and a short one, to show that the
 * refusal depends on how much text would be repeated.
 */
#include "lyrics/lrc_reader.h"

#include <gtest/gtest.h>

namespace kelvo::lyrics {
namespace {

using namespace std::string_literals;

// A line as the table writes it: text, then start and end (none: untimed,
// or a last line that nothing ends).
struct Line {
  std::string text;
  std::optional<double> start;
  // The time of the next stamp, even one without text. It equals the start when two lines share a
  // time: two lines at 5.0 give 5.0 to 5.0 for the first.
  std::optional<double> end;
};
constexpr std::nullopt_t none = std::nullopt;

// One row of text per line, in the order given, so a wrong order fails as well as a wrong time,
// and a failure prints both lists in readable form.
std::string shown(const std::vector<LrcLine>& lines) {
  std::string out;
  // A missing time prints as a word, which keeps an untimed line apart from one that starts at 0.
  const auto time = [](const std::optional<double>& t) { return t ? testing::PrintToString(*t) : "none"; };
  for (const LrcLine& line : lines) out += "[" + time(line.start) + "-" + time(line.end) + "]" + line.text + "\n";
  return out;
}

TEST(LrcReader, ReadsEveryFormOfLyricText) {
  const struct {
    const char* form;
    // A std::string rather than a C string, because the case with a NUL byte must keep what
    // follows that byte.
    std::string text;
    // In the order read_lrc returns them, not as written. With an offset of +500, stamps at 0.20,
    // 1.00 and 2.00 become 0.0 (held at zero), 0.5 and 1.5, so a runs from 0.0 to 0.5 and b from
    // 0.5 to 1.5.
    std::vector<Line> lines;
  } cases[] = {
      {"one stamp a line, each line ended by the next, the last by nothing",
       "[00:01.00]第一句\n[00:03.50]第二句\n[00:07.25]第三句",
       {{"第一句", 1.0, 3.5}, {"第二句", 3.5, 7.25}, {"第三句", 7.25, none}}},
      {"each precision of a stamp",
       "[01:02]a\n[01:02.3]b\n[01:02.34]c\n[01:02.345]d\n[1:05.00]e\n[123:00.00]f",
       {{"a", 62.0, 62.3}, {"b", 62.3, 62.34}, {"c", 62.34, 62.345}, {"d", 62.345, 65.0}, {"e", 65.0, 7380.0},
        {"f", 7380.0, none}}},
      {"several stamps on a row: one line per stamp, all in time order",
       "[00:10.00][00:30.00]副歌\n[00:20.00]主歌\n[00:40.00] [00:50.00]  尾声  ",
       {{"副歌", 10.0, 20.0}, {"主歌", 20.0, 30.0}, {"副歌", 30.0, 40.0}, {"尾声", 40.0, 50.0}, {"尾声", 50.0, none}}},
      {"equal times keep their written order",
       "[00:05.00]后写的\n[00:02.00]甲\n[00:05.00]再后写的",
       {{"甲", 2.0, 5.0}, {"后写的", 5.0, 5.0}, {"再后写的", 5.0, none}}},
      {"a stamp without text ends the line before it in time",
       "[00:01.00]一\n[00:02.00]\n[00:04.00]二\n[00:06.00]   \n[00:09.00]三\n[00:10.00]\n[00:12.00]",
       {{"一", 1.0, 2.0}, {"二", 4.0, 6.0}, {"三", 9.0, 10.0}}},
      {"a positive offset makes every stamp earlier, never before zero",
       "[offset:+500]\n[00:00.20]a\n[00:01.00]b\n[00:02.00]",
       {{"a", 0.0, 0.5}, {"b", 0.5, 1.5}}},
      {"a negative offset makes them later, wherever the tag is",
       "[00:01.00]a\n[00:02.00]b\n[offset: -1250 ]",
       {{"a", 2.25, 3.25}, {"b", 3.25, none}}},
      {"an offset that is no number moves nothing",
       "[offset:abc]\n[offset:1234567890]\n[00:01.00]a",
       {{"a", 1.0, none}}},
      {"metadata tags are no lines",
       "[ti:月亮代表我的心]\n[ar:歌手]\n[al:专辑]\n[by:制作]\n[length: 03:45]\n[re:editor-2]\n[00:01.00]a",
       {{"a", 1.0, none}}},
      {"blank rows are dropped, unicode blanks too",
       "\n   \n[00:01.00]a\n\t\n\xe3\x80\x80\n[00:02.00]b\n\n",
       {{"a", 1.0, 2.0}, {"b", 2.0, none}}},
      {"a text without any stamp is plain text, each row untimed and as written",
       "  月亮代表我的心\n\n你问我爱你有多深 \n[00:1x.00]不是时间",
       {{"  月亮代表我的心", none, none}, {"你问我爱你有多深 ", none, none}, {"[00:1x.00]不是时间", none, none}}},
      {"a row without a valid stamp stays, after the timed line written before it",
       "开头的字\n[00:05.00]五\n[00:1x.00]abc\nabc\n[00:02.00]二\n[00:03.00]\n乱写的 [00:04.00]",
       {{"开头的字", none, none},
        {"二", 2.0, 3.0},
        {"乱写的 [00:04.00]", none, none},
        {"五", 5.0, none},
        {"[00:1x.00]abc", none, none},
        {"abc", none, none}}},
      {"malformed stamps",
       "[00:60.00]a\n[00:5.00]b\n[00:05.1234]c\n[00:05.]d\n[-00:05.00]e\n[00:05.00 ]f\n[:05.00]g\n[00:05:00]h\n[00:01]ok",
       {{"[00:60.00]a", none, none},
        {"[00:5.00]b", none, none},
        {"[00:05.1234]c", none, none},
        {"[00:05.]d", none, none},
        {"[-00:05.00]e", none, none},
        {"[00:05.00 ]f", none, none},
        {"[:05.00]g", none, none},
        {"[00:05:00]h", none, none},
        {"ok", 1.0, none}}},
      {"a valid stamp then a malformed one: the rest is text",
       "[00:01.00][00:1x.00]abc",
       {{"[00:1x.00]abc", 1.0, none}}},
      {"huge minutes: up to 99999 exact, beyond no stamp",
       "[99999:59.999]a\n[000000000000000000000000000001:00]b\n[100000:00.00]c\n[99999999999999999999999999:00.00]d",
       {{"b", 60.0, 5999999.999},
        {"[100000:00.00]c", none, none},
        {"[99999999999999999999999999:00.00]d", none, none},
        {"a", 5999999.999, none}}},
      {"CRLF, lone CR and LF row ends",
       "[00:01.00]a\r\n[00:02.00]b\r[00:03.00]c\n\r\n[00:04.00]\r\n",
       {{"a", 1.0, 2.0}, {"b", 2.0, 3.0}, {"c", 3.0, 4.0}}},
      {"a byte-order mark is passed over",
       "\xEF\xBB\xBF[ti:x]\r\n[00:01.00]a",
       {{"a", 1.0, none}}},
      {"markup is text", "[00:01.00]<img src=x onerror=alert(1)>\n<b>粗</b>",
       {{"<img src=x onerror=alert(1)>", 1.0, none}, {"<b>粗</b>", none, none}}},
      {"a tag with text after it is an untimed line", "[ti:x] 后面有字\n[00:01.00]a",
       {{"[ti:x] 后面有字", none, none}, {"a", 1.0, none}}},
      {"NUL bytes stay in their line", "[00:01.00]a\0b"s, {{"a\0b"s, 1.0, none}}},
      {"nothing", "", {}},
      {"only tags and end stamps", "[ti:x]\n[00:01.00]\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<LrcLine> expected;
    for (const Line& line : c.lines) expected.push_back({line.text, line.start, line.end});
    // EXPECT rather than ASSERT, so one failing form does not hide the cases after it.
    EXPECT_EQ(shown(read_lrc(c.text)), shown(expected)) << c.form;
  }
}

TEST(LrcReader, EachLineKnowsTheRowItIsWrittenOn) {
  // Rows count from 1, and CRLF, lone CR and LF each end one. The tag is row 1 and the blank row
  // 2, so a is on row 3, junk on 4 and b on 5. Both copies of a keep row 3, and junk follows the
  // later copy, at 9 seconds.
  const std::vector<LrcLine> lines = read_lrc("[ti:x]\r\n\r\n[00:09.00][00:01.00]a\rjunk\n[00:05.00]b");
  std::vector<std::pair<std::string, std::size_t>> rows;
  for (const LrcLine& line : lines) rows.emplace_back(line.text, line.row);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::size_t>>{{"a", 3}, {"b", 5}, {"a", 3}, {"junk", 4}}));
}

TEST(LrcReader, RefusesRowsWhoseStampsWouldRepeatTheirTextBeyondBound) {
  std::string stamps;
  // Each stamp would make its own copy of the text: 20000 copies of 1000 characters are 20
  // million, from an input of about 141000.
  for (int i = 0; i < 20000; ++i) stamps += "[00:01]";
  const std::string long_text(1000, 'x');
  EXPECT_THROW(read_lrc(stamps + long_text), LrcTooLong);
  // The same stamps before a short text are read.
  EXPECT_EQ(read_lrc(stamps + "ok").size(), 20000u);
}

}  // namespace
}  // namespace kelvo::lyrics
