/*
 * The constructor makes the file and closes it at once; the object holds just the path, by which
 * the destructor removes it.
 */
#include "common/scratch_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kelvo {

ScratchFile::ScratchFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-tool-XXXXXX").string();
  // Writes the chosen name over the X's in pattern.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary file");
  ::close(fd);
  path_ = pattern;
}

ScratchFile::~ScratchFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace kelvo
