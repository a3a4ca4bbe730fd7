// The system's side of FileComparison: a file opened for reading, as
// read_whole_file opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/whole_file.h"

namespace kelvo {

class FileComparison::File {
 public:
  // Null when the file cannot be opened.
  static std::unique_ptr<File> open(const std::filesystem::path& path);
  ~File();
  // Bytes read into `into`, 0 at the end; nullopt on an error.
  std::optional<std::size_t> read(char* into, std::size_t size);

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a HANDLE
};

}  // namespace kelvo
