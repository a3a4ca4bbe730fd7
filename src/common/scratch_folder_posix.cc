/*
 * Makes the folder with mkdtemp, which fills in the X's of the pattern in place; path_ is set only
 * on success.
 */
#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/scratch_folder.h"

namespace kelvo {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // Made absolute, so a later change of working directory does not matter.
  std::string pattern = (std::filesystem::absolute(std::filesystem::temp_directory_path()) / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "scratch folder");
  path_ = std::move(pattern);
}

}  // namespace kelvo
