// A temporary file that a child process writes (its standard error) and
// that is deleted when the owning call ends, however it ends.
#pragma once

#include <filesystem>

namespace kelvo {

class ScratchFile {
 public:
  // Creates an empty file with a fresh name in the system's temporary
  // folder (TMPDIR). Throws std::system_error when it cannot.
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo
