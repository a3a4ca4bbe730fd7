#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/whole_file.h"
#include "common/whole_file_system.h"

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

// The capacity for the whole file and the read that finds its end; twice
// what was read when the file is longer than its length said (it grows).
std::size_t room_for_rest(int fd, std::size_t read_so_far) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) >= read_so_far) {
    return static_cast<std::size_t>(info.st_size) + 1;
  }
  return read_so_far * 2;
}

// The bytes of an opened file (whose descriptor it closes), or nullopt
// when it was not opened or cannot be read.
std::optional<std::string> read_opened_file(int fd) {
  Descriptor file(fd);
  if (file.get() < 0) return std::nullopt;
  // A cache record takes one read into a stack buffer and the call that
  // finds the end. A larger file (the library) is read in place into a
  // string sized by the file's length: each of its pages is touched once,
  // and nothing is copied again as it grows.
  char buffer[16384];
  std::string text;
  std::size_t filled = 0;  // of text; the rest of it is room being read into
  while (true) {
    const bool in_place = filled >= sizeof buffer;
    if (in_place && filled == text.size()) text.resize(room_for_rest(file.get(), filled));
    char* into = in_place ? text.data() + filled : buffer;
    const std::size_t room = in_place ? text.size() - filled : sizeof buffer;
    const ssize_t got = ::read(file.get(), into, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) {
      text.resize(filled);
      return text;
    }
    if (!in_place) text.append(buffer, static_cast<std::size_t>(got));
    filled += static_cast<std::size_t>(got);
  }
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

std::unique_ptr<ReleasableFileText> ReleasableFileText::read(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || info.st_size <= 0) return nullptr;
  // A byte more than the file's length, for the read that finds its end.
  const std::size_t page = page_size();
  const std::size_t capacity = (static_cast<std::size_t>(info.st_size) + 1 + page - 1) / page * page;
  void* pages = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  std::unique_ptr<ReleasableFileText> text(new ReleasableFileText(static_cast<char*>(pages), capacity));
  while (text->size_ < capacity) {
    const ssize_t got = ::read(file.get(), text->data_ + text->size_, capacity - text->size_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    if (got == 0) return text;
    text->size_ += static_cast<std::size_t>(got);
  }
  return nullptr;  // it grew
}

ReleasableFileText::~ReleasableFileText() { ::munmap(data_, capacity_); }

void ReleasableFileText::release_before(std::size_t offset) {
  const std::size_t end = std::min(offset, size_) / page_size() * page_size();
  if (end <= released_) return;
  // Private anonymous pages given back read as zeros: never read again.
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  return read_opened_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

FolderFiles::FolderFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
  handle_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderFiles::~FolderFiles() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<std::string> FolderFiles::read_whole_file(const std::string& name) const {
  if (handle_ < 0) return kelvo::read_whole_file(folder_ / name);
  return read_opened_file(::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_CLOEXEC));
}

std::unique_ptr<FileComparison::File> FileComparison::File::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<File>(new File(fd));
}

FileComparison::File::~File() { ::close(static_cast<int>(handle_)); }

std::optional<std::size_t> FileComparison::File::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace kelvo
