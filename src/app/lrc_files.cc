/*
 * Finds the .lrc file beside a song and reads it whole or not at all. read_lrc_beside looks at the
 * path without following links, opens it only if it is a regular file, and lets read_bounded fill
 * the bytes. The outcome is a state, which lrc_file_problem turns into words for the user.
 */
#include "app/lrc_files.h"

#include <system_error>

#include "common/path_text.h"
#include "common/regular_file.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

// The file's bytes, up to one past the limit: a file may grow after it
// was measured.
LrcFileState read_bounded(const RegularFile& file, std::string& bytes) {
  if (file.size() > kMaxLrcBytes) return LrcFileState::kTooLarge;
  // A file of exactly 1048576 bytes leaves one byte free and passes; one that has grown fills all
  // 1048577 and is refused below.
  bytes.resize(kMaxLrcBytes + 1);
  std::size_t held = 0;
  try {
    while (held < bytes.size()) {
      // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
      // full buffer.
      const std::size_t got = file.read_at(held, bytes.data() + held, bytes.size() - held);
      if (got == 0) break;
      held += got;
    }
  } catch (const std::system_error&) {
    // Drops the partial text, so bytes are left only with kRead.
    bytes.clear();
    return LrcFileState::kUnreadable;
  }
  bytes.resize(held);
  if (held > kMaxLrcBytes) {
    bytes.clear();
    return LrcFileState::kTooLarge;
  }
  return LrcFileState::kRead;
}

}  // namespace

std::filesystem::path lrc_path_beside(const std::string& song_path) {
  // Only the last extension is replaced: "a.b.mp3" gives "a.b.lrc".
  return path_from_utf8(song_path).replace_extension(".lrc");
}

LrcFile read_lrc_beside(const std::string& song_path) {
  LrcFile lrc;
  lrc.path = lrc_path_beside(song_path);
  std::error_code error;
  const fs::file_status found = fs::symlink_status(lrc.path, error);
  if (error || !fs::exists(found)) {
    // A missing file may come with or without an error set, and both mean kMissing; other errors,
    // such as a denied folder, mean kUnreadable.
    lrc.state = error && error != std::errc::no_such_file_or_directory ? LrcFileState::kUnreadable : LrcFileState::kMissing;
    return lrc;
  }
  // Links end here too, even those to regular files, since symlink_status describes the link
  // itself.
  if (!fs::is_regular_file(found)) {
    lrc.state = LrcFileState::kNotRegular;
    return lrc;
  }
  // Refused if it became a link or something else since it was looked at.
  std::optional<RegularFile> file = RegularFile::open(utf8_of(lrc.path), FinalLink::kRefuse);
  lrc.state = file ? read_bounded(*file, lrc.bytes) : LrcFileState::kUnreadable;
  return lrc;
}

std::string lrc_file_problem(LrcFileState state) {
  switch (state) {
    case LrcFileState::kRead: return "";
    case LrcFileState::kMissing: return "没有同名 LRC 文件";
    case LrcFileState::kNotRegular: return "同名 LRC 不是普通文件（链接和文件夹不读取）";
    case LrcFileState::kTooLarge: return kLrcTooLarge;
    case LrcFileState::kUnreadable: return "无法读取同名 LRC 文件";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

}  // namespace kelvo::app
