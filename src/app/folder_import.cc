#include "app/folder_import.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/folder_reading.h"
#include "common/path_text.h"
#include "library/library_suffixes.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotAbsolute = "请填写文件夹的完整路径。";
constexpr const char* kNoFolder = "文件夹不存在，请重新选择。";
constexpr const char* kNoPermission = "没有读取此文件夹的权限。";
constexpr const char* kNoPermissionInside = "没有读取此文件夹的权限，其中的歌曲未导入。";
constexpr const char* kUnreadableInside = "无法读取此文件夹，其中的歌曲未导入。";
constexpr const char* kPathTooLong = "路径过长，超出系统允许的长度，请移到较浅的文件夹或改短名称后再导入。";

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

  // Looks at one more entry, unless a bound is reached.
  bool next_entry() {
    if (out_of_bounds()) return false;
    ++entries_seen;
    return true;
  }

  void refuse(const fs::path& path, const char* why) { songs.errors.push_back({utf8_of(path), why}); }
};

// A folder waiting to be read: its name inside a folder held open.
struct PendingFolder {
  std::shared_ptr<OpenFolder> parent;
  fs::path name;
  fs::path path;
};

const char* unreadable_folder_reason(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return kNoPermissionInside;
  if (error == std::errc::filename_too_long) return kPathTooLong;
  return kUnreadableInside;
}

void take_files(const fs::path& folder, std::vector<fs::path> names, Walk& walk) {
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    if (!library::is_library_file_name(utf8_of(name))) continue;
    if (walk.songs.paths.size() == walk.limits.max_files) {
      walk.songs.truncated = true;
      return;
    }
    const fs::path file = folder / name;
    if (file.native().size() > longest_path()) {
      walk.refuse(file, kPathTooLong);
    } else if (std::optional<std::string> text = exact_utf8_of(file)) {
      walk.songs.paths.push_back(std::move(*text));
    } else {
      walk.refuse(file, kNameNotUtf8);
    }
  }
}

}  // namespace

FolderSongs list_folder_songs(const std::string& folder, bool recursive, const FolderWalkLimits& limits) {
  const fs::path root = path_from_utf8(folder);
  if (folder.empty() || !root.is_absolute()) throw std::runtime_error(kNotAbsolute);
  std::error_code error;
  if (!fs::is_directory(root, error)) throw std::runtime_error(kNoFolder);
  std::shared_ptr<OpenFolder> chosen = open_chosen_folder(root, error);
  if (!chosen) throw std::runtime_error(error == std::errc::permission_denied ? kNoPermission : kNoFolder);

  Walk walk{limits, std::chrono::steady_clock::now() + limits.max_time, 0, {}};
  const std::function<bool()> next_entry = [&walk] { return walk.next_entry(); };
  // Depth first, in name order; an explicit stack keeps deep trees off the
  // call stack. Each folder's files come before its sub-folders. A pending
  // folder keeps its parent open, so that as many folders are open as the
  // walk is deep, and a folder's path is only ever shown, never opened.
  std::vector<PendingFolder> pending;
  std::shared_ptr<OpenFolder> current = std::move(chosen);
  fs::path current_path = root;
  for (;;) {
    FolderEntries entries = read_folder_entries(*current, next_entry, error);
    if (error && current_path == root) {
      throw std::runtime_error(error == std::errc::permission_denied ? kNoPermission : kNoFolder);
    }
    if (error) walk.refuse(current_path, unreadable_folder_reason(error));
    error.clear();
    take_files(current_path, std::move(entries.files), walk);
    if (recursive) {
      std::sort(entries.folders.begin(), entries.folders.end());
      for (auto name = entries.folders.rbegin(); name != entries.folders.rend(); ++name) {
        pending.push_back({current, *name, current_path / *name});
      }
    }
    current.reset();
    while (!current && !pending.empty() && !walk.songs.truncated) {
      PendingFolder next = std::move(pending.back());
      pending.pop_back();
      current_path = std::move(next.path);
      // No song below it could be opened; not entering it also bounds the
      // folders held open.
      if (current_path.native().size() > longest_path()) {
        walk.refuse(current_path, kPathTooLong);
        continue;
      }
      current = open_inner_folder(*next.parent, next.name, error);
      if (error) walk.refuse(current_path, unreadable_folder_reason(error));
      error.clear();
    }
    if (!current || walk.songs.truncated) break;
  }
  return std::move(walk.songs);
}

}  // namespace kelvo::app
