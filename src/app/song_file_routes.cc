// The routes that bring songs in by folder and take lyrics out as files.
#include <stdexcept>

#include "app/folder_import.h"
#include "app/handler.h"
#include "app/lrc_download.h"
#include "app/lrc_import.h"
#include "app/routes.h"
#include "common/ascii_text.h"
#include "common/path_text.h"
#include "library/song_library.h"
#include "media/media_identity.h"

namespace kelvo::app {
namespace {

// A member that is true or false; false when absent or null.
bool flag_member(const Json& body, const char* name, const char* not_a_flag) {
  const auto flag = body.find(name);
  if (flag == body.end() || flag->is_null()) return false;
  // A string such as "true" or the number 1 is refused rather than converted.
  if (!flag->is_boolean()) throw std::runtime_error(not_a_flag);
  return flag->get<bool>();
}

}  // namespace

// Bad input is thrown as an exception; an Answer returned from here has status 200, even when
// single files were refused. Those refusals travel in the answer's errors list.
Answer library_add_folder_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  const auto folder = body.find("folder");
  if (folder == body.end() || !folder->is_string()) throw std::runtime_error("请填写要导入的文件夹路径。");
  const bool recursive = flag_member(body, "recursive", "“包含子文件夹”须为 true 或 false。");
  const bool import_lrc = flag_member(body, "importLrc", "“导入同名 LRC”须为 true 或 false。");
  FolderSongs songs = list_folder_songs(folder->get<std::string>(), recursive);
  Json paths = Json::array();
  for (std::string& path : songs.paths) paths.push_back(std::move(path));
  Json answer;
  LrcImport lrc;
  if (import_lrc) {
    {
      // The songs and their lyrics reach the library file in one write.
      library::SongLibrary::DeferredWrites deferred(*app.library);
      answer = app.library->add(paths);
      // Needs the added list that add has just put into the answer, so the songs go in first.
      lrc = import_lrc_beside(*app.library, answer["added"]);
    }
    // The inner block has ended by now, so deferred is already destroyed when the changes are
    // written.
    app.library->write_changes();
  } else {
    answer = app.library->add(paths);
  }
  // Folder refusals are appended first, then LRC refusals, so the client reads a single list.
  for (FolderWalkError& refused : songs.errors) {
    answer["errors"].push_back(Json{{"path", std::move(refused.path)}, {"error", std::move(refused.error)}});
  }
  for (Json& refused : lrc.errors) answer["errors"].push_back(std::move(refused));
  answer["truncated"] = songs.truncated;
  // Present only when the import was asked for, which tells "none imported" from "not requested".
  if (import_lrc) answer["lrcImported"] = lrc.imported;
  return {200, std::move(answer)};
}

void lrc_route(App& app, Handler& handler, const std::string& id) {
  if (!media::is_media_id(id)) return handler.json(400, Json{{"error", "无效素材"}});
  // A well-formed id may have no path here; the lookup still runs, and the id then stands in for
  // the path in the download's name.
  const std::optional<std::string> path = app.media.get(id);
  // Stays null if the lookup throws, which leads to the 404 below.
  Json result = nullptr;
  try {
    result = app.library->cached(id, path, /*resolve_audio=*/true);
  } catch (const std::exception&) {
    // A lookup that fails finds no lyrics.
  }
  const auto lrc = result.is_object() ? result.find("lrc") : result.end();
  // Lyrics of nothing but white space count as none; otherwise the text is sent untrimmed.
  if (lrc == result.end() || !lrc->is_string() || trim_ascii(lrc->get_ref<const std::string&>()).empty()) {
    return handler.json(404, Json{{"error", "这首歌还没有可导出的歌词。"}});
  }
  const std::string& text = lrc->get_ref<const std::string&>();
  handler.send_answer(200,
                      {{"Content-Type", "text/plain; charset=utf-8"},
                       {"Content-Length", std::to_string(text.size())},
                       {"Content-Disposition", attachment_disposition(lrc_file_name(path.value_or(id)))},
                       {"Cache-Control", "no-store"}},
                      text);
}

}  // namespace kelvo::app
