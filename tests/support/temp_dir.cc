/*
 * Gives tests a scratch folder and binary-exact helpers to read and write whole files, creating
 * parent folders as needed.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvo::testkit {

TempDir::TempDir() : folder_("test") {}

// This body runs before folder_ is destroyed, so permissions are reset while the tree still
// exists.
TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave read-only folders behind; give the owner write access
  // back so that the folder's owner can remove them.
  const auto owner_only = [](const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
  };
  // The body restores a folder's permissions before increment() descends into it, so the walk can
  // open folders that were unreadable.
  for (auto it = std::filesystem::recursive_directory_iterator(path(), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error)) owner_only(it->path());
  }
  owner_only(path());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // An empty file sets failbit on text, yet str() still returns an empty string.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has an empty parent path, which create_directories would reject.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kelvo::testkit
