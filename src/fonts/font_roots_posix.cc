// Font folders of Linux and macOS; no font registry.
#include <cstdlib>

#include "fonts/font_files.h"

namespace kelvo::fonts {

std::vector<std::filesystem::path> font_roots() {
  // getenv returns null for an unset variable, and a path cannot be built from a null pointer,
  // hence the test below.
  const char* home_variable = std::getenv("HOME");
  const std::filesystem::path home = home_variable != nullptr ? home_variable : "";
#ifdef __APPLE__
  return {"/System/Library/Fonts", "/Library/Fonts", home / "Library/Fonts"};
#else
  return {"/usr/share/fonts", "/usr/local/share/fonts", home / ".local/share/fonts"};
#endif
}

// Keeps the interface shared with Windows; the argument goes unused and no paths are added.
std::vector<std::filesystem::path> registered_font_files(const std::vector<std::filesystem::path>&) { return {}; }

}  // namespace kelvo::fonts
