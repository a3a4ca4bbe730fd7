// The routes that read lyric text the user brings: sent in a request, or
// the LRC file beside a library song.
#include <stdexcept>

#include "app/lrc_files.h"
#include "app/routes.h"
#include "common/path_text.h"
#include "common/text_decoding.h"
#include "library/song_library.h"
#include "lyrics/lrc_reader.h"
#include "media/media_identity.h"

namespace kelvo::app {
namespace {

Json time_or_null(const std::optional<double>& seconds) { return seconds ? Json(*seconds) : Json(nullptr); }

// {"encoding", "lines", "untimed"} of the decoded text.
Json lines_answer(const DecodedText& decoded) {
  Json lines = Json::array();
  std::size_t untimed = 0;
  for (lyrics::LrcLine& line : lyrics::read_lrc(decoded.text)) {
    if (!line.start) ++untimed;
    lines.push_back(Json{{"text", std::move(line.text)}, {"start", time_or_null(line.start)}, {"end", time_or_null(line.end)}});
  }
  return Json{{"encoding", decoded.encoding}, {"lines", std::move(lines)}, {"untimed", untimed}};
}

}  // namespace

Answer lrc_read_route(const std::string& bytes) {
  std::optional<DecodedText> decoded = decode_text_file(bytes);
  if (!decoded) throw std::runtime_error(kLrcEncodingUnknown);
  return {200, lines_answer(*decoded)};
}

}  // namespace kelvo::app
