// Windows: a folder is held by its path; a link or junction (a reparse
// point) is never entered.
#include <limits>

#include "app/folder_reading.h"

namespace kelvo::app {

namespace fs = std::filesystem;

class OpenFolder {
 public:
  explicit OpenFolder(fs::path path) : path_(std::move(path)) {}
  const fs::path& path() const { return path_; }

 private:
  const fs::path path_;
};

std::shared_ptr<OpenFolder> open_chosen_folder(const fs::path& path, std::error_code& error) {
  fs::directory_iterator probe(path, error);
  return error ? nullptr : std::make_shared<OpenFolder>(path);
}

std::shared_ptr<OpenFolder> open_inner_folder(const OpenFolder& parent, const fs::path& name, std::error_code& error) {
  const fs::path path = parent.path() / name;
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(path, ignored))) return nullptr;
  fs::directory_iterator probe(path, error);
  return error ? nullptr : std::make_shared<OpenFolder>(path);
}

FolderEntries read_folder_entries(const OpenFolder& folder, const std::function<bool()>& next_entry,
                                  std::error_code& error) {
  FolderEntries entries;
  fs::directory_iterator it(folder.path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!next_entry()) break;
    const fs::path name = it->path().filename();
    if (name.native().starts_with(L'.')) continue;
    std::error_code ignored;
    if (fs::is_directory(it->symlink_status(ignored))) {
      entries.folders.push_back(name);
    } else if (it->is_regular_file(ignored)) {
      entries.files.push_back(name);  // a link to a file counts as that file
    }
  }
  return entries;
}

// Long paths are the system's concern there (its own limit, or none).
std::size_t longest_path() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace kelvo::app
