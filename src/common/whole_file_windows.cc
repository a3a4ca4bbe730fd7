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

bool file_holds(const std::filesystem::path& path, std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char buffer[65536];
  std::size_t offset = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto size = static_cast<std::size_t>(in.gcount());
    if (size > text.size() - offset || text.compare(offset, size, std::string_view(buffer, size)) != 0) return false;
    offset += size;
  }
  return !in.bad() && offset == text.size();
}

}  // namespace kelvo

#endif  // _WIN32
