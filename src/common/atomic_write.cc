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
  write_cache_text(path, pieces_of(text));
}

void write_cache_text(const std::filesystem::path& path, const TextPieces& text) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error(error.message());
  TemporaryFile temporary = create_private_temporary(folder, path.filename().string());
  text([&temporary](std::string_view piece) { append_to(temporary, piece); });
  // The content reaches the disk before the rename makes it the file, and
  // the rename reaches the disk before the write returns: after a power
  // loss the file holds the old or the new content, never an empty one,
  // and a caller that goes on (an upload after a checkpoint) can rely on it.
  flush_and_close(temporary, /*flush_to_disk=*/true);
  replace_file(temporary, path);
  sync_folder(folder);
}

}  // namespace kelvo
