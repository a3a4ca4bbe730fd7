/*
 * Creates the folder through mkdtemp, which picks a free name by itself.
 */
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/private_folder.h"

namespace kelvo {

std::filesystem::path create_private_folder(std::string_view prefix) {
  // mkdtemp overwrites the six X's in place, so this string then holds the final path.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

}  // namespace kelvo
