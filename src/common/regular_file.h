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

// Whether the last step of a name may be a link.
enum class FinalLink { kFollow, kRefuse };

class RegularFile {
 public:
  // The open file, or nullopt when `path` does not lead (through links) to
  // a regular file that can be opened for reading. Never blocks on what it
  // finds there. With FinalLink::kRefuse a name that is itself a link is
  // refused (for names already resolved, so a link put there meanwhile is
  // not followed).
  static std::optional<RegularFile> open(const std::string& path, FinalLink final_link = FinalLink::kFollow);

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
  // Last modification, in whole seconds since 1970 (when it was opened).
  std::int64_t modified_seconds() const { return modified_seconds_; }

 private:
  RegularFile(int fd, std::uint64_t size, std::int64_t modified_seconds)
      : fd_(fd), size_(size), modified_seconds_(modified_seconds) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modified_seconds_ = 0;
};

}  // namespace kelvo
