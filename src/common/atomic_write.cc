#include "common/atomic_write.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/file_replace.h"
#include "common/json_text.h"

namespace kelvo {

void write_cache(const std::filesystem::path& path, const Json& data) {
  write_cache_text(path, json_text(data, JsonStyle::kPersisted));
}

void write_cache_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error(error.message());
  TemporaryFile temporary = create_private_temporary(folder, path.filename().string());
  // The content reaches the disk before the rename makes it the file, and
  // the rename reaches the disk before the write returns: after a power
  // loss the file holds the old or the new content, never an empty one,
  // and a caller that goes on (an upload after a checkpoint) can rely on it.
  write_and_close(temporary, text, /*flush_to_disk=*/true);
  replace_file(temporary, path);
  sync_folder(folder);
}

}  // namespace kelvo
