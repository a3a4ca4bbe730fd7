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
  write_and_close(temporary, text, /*flush_to_disk=*/false);
  replace_file(temporary, path);
}

}  // namespace kelvo
