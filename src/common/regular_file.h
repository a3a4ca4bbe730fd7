// A file opened for reading after checking, on the opened descriptor itself,
// that it is a regular file. A name that leads to a FIFO, a device or a
// folder is never read (reading those can block or never end), and the name
// cannot be swapped for something else between the check and the use: the
// reader (or a child given the descriptor) reads exactly what was checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

class RegularFile {
 public:
  // The open file, or nullopt when `path` does not lead (through links) to
  // a regular file that can be opened for reading. Never blocks on what it
  // finds there.
  static std::optional<RegularFile> open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Up to `size` bytes from `offset`: the count read, 0 at the end of the
  // file; throws std::system_error when reading fails.
  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // when it was opened

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kelvo
