// Reading the lines of an LRC text, as a lyric file or a paste brings it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::lyrics {

struct LrcLine {
  std::string text;
  std::optional<double> start;  // seconds; none on an untimed line
  std::optional<double> end;    // none on an untimed line and on the last timed one
  std::size_t row = 0;          // where it is written, counting rows from 1
};

// The lines of `text` (UTF-8), read so that nothing written in it is lost:
// - each time stamp at the head of a row ("[mm:ss]", "[mm:ss.x]",
//   "[mm:ss.xx]", "[mm:ss.xxx]", any number of them) gives a line of the
//   text after them, trimmed;
// - "[offset:±ms]" moves every stamp earlier by that much (later when
//   negative), never before 0; "[ti:...]", "[ar:...]" and every other
//   "[word:...]" row says something about the song and is no line;
// - a stamp without text ends the line before it in time; otherwise a
//   timed line ends where the next one starts (or that stamp), the last
//   one nowhere;
// - timed lines come in time order (in written order at equal times);
// - a row with no valid stamp is an untimed line as written, right after
//   the timed line written before it (first of all when none is); in a text
//   with no stamp at all every row is.
// Blank rows are dropped; rows end at "\n", "\r\n" or "\r"; a leading
// byte-order mark is passed over. Throws LrcTooLong when the lines would
// hold more than 16 MiB of text.
std::vector<LrcLine> read_lrc(std::string_view text);

// Rows of thousands of stamps before a long text, which each stamp would
// repeat.
class LrcTooLong : public std::runtime_error {
 public:
  LrcTooLong() : std::runtime_error("歌词展开后过长：同一行前的时间标记太多。") {}
};

}  // namespace kelvo::lyrics
