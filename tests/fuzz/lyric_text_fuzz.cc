// A lyric file's bytes through the decoder, the LRC reader and the result
// a hand save of its lines stores.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text_decoding.h"
#include "common/utf.h"
#include "lyrics/lrc_reader.h"
#include "lyrics/lrc_result.h"
#include "lyrics/result_validity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<kelvo::DecodedText> decoded = kelvo::decode_text_file(bytes);
  if (!decoded) return 0;
  if (!kelvo::is_utf8(decoded->text)) __builtin_trap();
  std::vector<kelvo::lyrics::LrcLine> lines;
  try {
    lines = kelvo::lyrics::read_lrc(decoded->text);
  } catch (const kelvo::lyrics::LrcTooLong&) {
    return 0;
  }
  bool all_timed = !lines.empty();
  std::optional<double> previous;
  for (const kelvo::lyrics::LrcLine& line : lines) {
    if (kelvo::lyrics::is_blank(line.text) || line.row == 0) __builtin_trap();
    if (!line.start) {
      all_timed = false;
      if (line.end) __builtin_trap();
      continue;
    }
    if (*line.start < 0 || (line.end && *line.end < *line.start)) __builtin_trap();
    if (previous && *line.start < *previous) __builtin_trap();
    previous = line.start;
  }
  if (all_timed && !kelvo::lyrics::has_lyrics(kelvo::lyrics::hand_saved_result(lines))) __builtin_trap();
  return 0;
}
