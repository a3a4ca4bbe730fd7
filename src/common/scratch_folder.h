// A fresh folder of one's own in the system's temporary folder (TMPDIR),
// removed with everything in it when its owner ends, however it ends.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo {

class ScratchFolder {
 public:
  // Creates "<prefix>XXXXXX" with a name no one else holds: never an
  // existing folder. Throws std::system_error when it cannot.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // An absolute path.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace kelvo
