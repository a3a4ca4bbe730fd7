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
  // Untimed lines stay in the answer and are only counted: three lines of which one has no start
  // give three entries and untimed 1, where the folder import would refuse the file.
  Json lines = Json::array();
  std::size_t untimed = 0;
  // The reference is not const so that each text can be moved out of the list, which lives only as
  // long as this loop.
  for (lyrics::LrcLine& line : lyrics::read_lrc(decoded.text)) {
    if (!line.start) ++untimed;
    lines.push_back(Json{{"text", std::move(line.text)}, {"start", time_or_null(line.start)}, {"end", time_or_null(line.end)}});
  }
  return Json{{"encoding", decoded.encoding}, {"lines", std::move(lines)}, {"untimed", untimed}};
}

}  // namespace

Answer lrc_read_route(const std::string& bytes) {
  std::optional<DecodedText> decoded = decode_text_file(bytes);
  // Thrown because this is a POST route, whose failures are answered 400 with the message; the GET
  // route below has to build its 400 itself.
  if (!decoded) throw std::runtime_error(kLrcEncodingUnknown);
  return {200, lines_answer(*decoded)};
}

Answer library_lrc_route(App& app, const std::string& id) {
  // An id that is not a MediaId never reaches the library and gets the same 404 as an unknown
  // song.
  std::optional<std::string> song = media::is_media_id(id) ? app.library->song_path(id) : std::nullopt;
  if (!song) return {404, Json{{"error", "曲库中没有这首歌"}}};
  const LrcFile lrc = read_lrc_beside(*song);
  // Only kRead gets past this switch, so the bytes below come from a completed read.
  switch (lrc.state) {
    case LrcFileState::kRead: break;
    case LrcFileState::kMissing: return {404, Json{{"error", lrc_file_problem(lrc.state)}}};
    case LrcFileState::kTooLarge: return {413, Json{{"error", lrc_file_problem(lrc.state)}}};
    case LrcFileState::kNotRegular:
    case LrcFileState::kUnreadable: return {400, Json{{"error", lrc_file_problem(lrc.state)}}};
  }
  std::optional<DecodedText> decoded = decode_text_file(lrc.bytes);
  if (!decoded) return {400, Json{{"error", kLrcEncodingUnknown}}};
  Json answer = lines_answer(*decoded);
  answer["path"] = utf8_of(lrc.path);
  return {200, std::move(answer)};
}

}  // namespace kelvo::app
