/*
 * Reads a file whole in binary mode, so line ends stay as stored; one that cannot be opened gives
 * nullopt.
 */
#include "performance/file_text.h"

#include <fstream>
#include <sstream>

namespace kelvo::performance {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace kelvo::performance
