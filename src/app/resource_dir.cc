/*
 * Locates `assets` from the executable's link on Linux, and from the working directory elsewhere
 * or when that link cannot be read.
 */
#include "app/resource_dir.h"

#include <system_error>

namespace kelvo::app {

std::filesystem::path resource_dir() {
  std::error_code error;
#if defined(__linux__)
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return exe.parent_path() / "assets";
#endif
  return std::filesystem::current_path(error) / "assets";
}

}  // namespace kelvo::app
