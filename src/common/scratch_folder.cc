// The parts of ScratchFolder both systems share; the constructor that
// makes the folder is in scratch_folder_posix.cc / scratch_folder_win32.cc.
#include "common/scratch_folder.h"

#include <system_error>
#include <utility>

namespace kelvo {

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvo
