// Whole-file reads on Windows, through the C++ streams.
#ifdef _WIN32

#include <fstream>
#include <iterator>

#include "common/whole_file.h"

namespace kelvo {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace kelvo

#endif  // _WIN32
