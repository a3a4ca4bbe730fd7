#include "app/lrc_import.h"

#include <string>
#include <vector>

#include "app/lrc_files.h"
#include "common/json_members.h"
#include "common/path_text.h"
#include "common/text_decoding.h"
#include "library/song_library.h"
#include "lyrics/lrc_reader.h"
#include "lyrics/lrc_result.h"

namespace kelvo::app {
namespace {

// How many rows an error names before it says how many more there are.
constexpr std::size_t kRowsNamed = 5;

// Why these lines cannot be a song's lyrics; empty when they can.
std::string unusable_lines(const std::vector<lyrics::LrcLine>& lines) {
  if (lines.empty()) return "LRC 文件中没有歌词，未导入。";
  std::vector<std::size_t> untimed;
  for (const lyrics::LrcLine& line : lines) {
    if (!line.start) untimed.push_back(line.row);
  }
  if (untimed.empty()) return "";
  if (untimed.size() == lines.size()) return "LRC 文件中没有时间标记，未导入。";
  std::string rows;
  for (std::size_t i = 0; i < untimed.size() && i < kRowsNamed; ++i) rows += (i ? "、" : "") + std::to_string(untimed[i]);
  if (untimed.size() > kRowsNamed) rows += " 等 " + std::to_string(untimed.size()) + " 行";
  return "LRC 文件第 " + rows + " 行没有有效的时间标记，未导入。";
}

// True when the song has lyrics, whoever made them (cleared ones too).
bool has_lyrics(library::SongLibrary& library, const std::string& id) {
  return !library.cached(id, std::nullopt, /*resolve_audio=*/false).is_null();
}

// What became of one song's LRC file.
struct SongLrc {
  bool saved = false;
  std::string problem;  // why the file cannot be used; empty when it was, or none is there
};

SongLrc import_one(library::SongLibrary& library, const std::string& id, const std::string& song) {
  if (has_lyrics(library, id)) return {};
  const LrcFile lrc = read_lrc_beside(song);
  if (lrc.state == LrcFileState::kMissing) return {};
  if (lrc.state != LrcFileState::kRead) return {false, lrc_file_problem(lrc.state)};
  const std::optional<DecodedText> decoded = decode_text_file(lrc.bytes);
  if (!decoded) return {false, kLrcEncodingUnknown};
  const std::vector<lyrics::LrcLine> lines = lyrics::read_lrc(decoded->text);
  if (std::string problem = unusable_lines(lines); !problem.empty()) return {false, std::move(problem)};
  const Json result = lyrics::hand_saved_result(lines);
  SongLrc outcome;
  // Looked at again in the same step as the save: lyrics that came in
  // meanwhile (a recognition ending) are never replaced.
  library.edit([&](const library::SongLibrary::EntryOf&) {
    if (!has_lyrics(library, id)) outcome.saved = truthy(library.save_manual(id, result)["saved"]);
    return outcome.saved;
  });
  return outcome;
}

}  // namespace

LrcImport import_lrc_beside(library::SongLibrary& library, const Json& ids) {
  LrcImport outcome;
  for (const Json& id : ids) {
    if (!id.is_string()) continue;
    const std::optional<std::string> song = library.song_path(id.get<std::string>());
    if (!song) continue;
    SongLrc lrc;
    try {
      lrc = import_one(library, id.get<std::string>(), *song);
    } catch (const std::exception& failure) {
      lrc.problem = failure.what();
    }
    if (lrc.saved) ++outcome.imported;
    if (!lrc.problem.empty()) outcome.errors.push_back(Json{{"path", utf8_of(lrc_path_beside(*song))}, {"error", lrc.problem}});
  }
  return outcome;
}

}  // namespace kelvo::app
