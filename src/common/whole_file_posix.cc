#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/whole_file.h"

namespace kelvo {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  // Through a stack buffer: a cache record takes one read and the call that
  // finds the end.
  char buffer[16384];
  std::string text;
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool file_holds(const std::filesystem::path& path, std::string_view text) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  char buffer[65536];
  std::size_t offset = 0;
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return offset == text.size();
    const auto size = static_cast<std::size_t>(got);
    if (size > text.size() - offset || text.compare(offset, size, std::string_view(buffer, size)) != 0) return false;
    offset += size;
  }
}

}  // namespace kelvo
