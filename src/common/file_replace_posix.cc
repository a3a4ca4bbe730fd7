#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/file_replace.h"

namespace kelvo {
namespace {

[[noreturn]] void fail_with_errno(int error) { throw std::runtime_error(std::strerror(error)); }

}  // namespace

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), renamed_(other.renamed_) {
  other.fd_ = -1;
  other.renamed_ = true;
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlink(path_.c_str());
}

void TemporaryFile::close_fd() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) fail_with_errno(errno);
}

TemporaryFile create_private_temporary(const std::filesystem::path& folder, std::string_view stem) {
  // The name starts with "." and ends in ".tmp": never a name a reader looks for.
  std::string name = "." + std::string(stem);
  if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  std::string pattern = (folder / (name + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail_with_errno(errno);
  return TemporaryFile(pattern, fd);
}

void write_and_close(TemporaryFile& file, std::string_view text, bool flush_to_disk) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(file.fd(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (flush_to_disk && ::fsync(file.fd()) != 0) fail_with_errno(errno);
  file.close_fd();
}

void replace_file(TemporaryFile& file, const std::filesystem::path& target) {
  if (::rename(file.path().c_str(), target.c_str()) != 0) fail_with_errno(errno);
  file.release();
}

}  // namespace kelvo
