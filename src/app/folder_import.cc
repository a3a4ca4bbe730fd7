#include "app/folder_import.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/path_text.h"
#include "library/library_suffixes.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotAbsolute = "请填写文件夹的完整路径。";
constexpr const char* kNoFolder = "文件夹不存在，请重新选择。";
constexpr const char* kNoPermission = "没有读取此文件夹的权限。";

struct Walk {
  const FolderWalkLimits& limits;
  std::chrono::steady_clock::time_point deadline;
  std::size_t entries_seen = 0;
  FolderSongs songs;

  bool out_of_bounds() {
    if (entries_seen >= limits.max_entries || std::chrono::steady_clock::now() >= deadline) {
      songs.truncated = true;
    }
    return songs.truncated;
  }
};

bool hidden(const fs::path& name) { return name.native().starts_with(fs::path::value_type('.')); }

// The entries of one folder, sorted by name, with sub-folders (real ones, not
// links) apart. Reading stops at the walk's bounds.
void read_folder(const fs::path& folder, Walk& walk, std::vector<fs::path>& files, std::vector<fs::path>& folders,
                 std::error_code& error) {
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (walk.out_of_bounds()) return;
    ++walk.entries_seen;
    const fs::path& path = it->path();
    if (hidden(path.filename())) continue;
    std::error_code ignored;
    const fs::file_status own = it->symlink_status(ignored);
    if (fs::is_directory(own)) {
      folders.push_back(path);
    } else if (library::is_library_file_name(utf8_of(path.filename())) && it->is_regular_file(ignored)) {
      files.push_back(path);  // a link to a file counts as that file
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
}

}  // namespace

FolderSongs list_folder_songs(const std::string& folder, bool recursive, const FolderWalkLimits& limits) {
  const fs::path root = path_from_utf8(folder);
  if (folder.empty() || !root.is_absolute()) throw std::runtime_error(kNotAbsolute);
  std::error_code error;
  if (!fs::is_directory(root, error)) throw std::runtime_error(kNoFolder);

  Walk walk{limits, std::chrono::steady_clock::now() + limits.max_time, 0, {}};
  // Depth first, in name order; an explicit stack keeps deep trees off the
  // call stack. Each folder's files come before its sub-folders.
  std::vector<fs::path> pending = {root};
  bool first = true;
  while (!pending.empty() && !walk.songs.truncated) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> files, folders;
    read_folder(current, walk, files, folders, error);
    if (error) {
      // The chosen folder itself must be readable; an unreadable sub-folder
      // is passed over like a file of another kind.
      if (first) {
        throw std::runtime_error(error == std::errc::permission_denied ? kNoPermission : kNoFolder);
      }
      error.clear();
    }
    first = false;
    for (const fs::path& file : files) {
      if (walk.songs.paths.size() == limits.max_files) {
        walk.songs.truncated = true;
        break;
      }
      if (std::optional<std::string> text = exact_utf8_of(file)) {
        walk.songs.paths.push_back(std::move(*text));
      } else {
        walk.songs.not_utf8.push_back(utf8_of(file));
      }
    }
    if (recursive) pending.insert(pending.end(), folders.rbegin(), folders.rend());
  }
  return std::move(walk.songs);
}

}  // namespace kelvo::app
