// Regular files opened for reading on Windows. The descriptor is a C runtime
// descriptor over the Win32 handle. The file is opened without write or
// delete sharing: while it is open nobody can change, rename or replace it,
// so a reader (or a child given its name) reads exactly what was checked.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/regular_file.h"
#include "common/path_text.h"

namespace kelvo {
namespace {

// FILETIME counts 100 ns steps from 1601; Unix time seconds from 1970.
std::int64_t unix_seconds(const FILETIME& time) {
  constexpr std::int64_t kStepsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const std::int64_t steps = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return steps / kStepsPerSecond - kSecondsFrom1601To1970;
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::string& path, FinalLink final_link) {
  const std::filesystem::path name = path_from_utf8(path);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  const DWORD flags = final_link == FinalLink::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Devices, consoles and pipes have other file types; only a file on a
  // disk is read.
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !::GetFileSizeEx(handle, &size)) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<std::uint64_t>(size.QuadPart), unix_seconds(info.ftLastWriteTime));
}

std::size_t RegularFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  // The offset travels with the call, so reads of several threads do not
  // share a file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(handle, buffer, want, &got, &at)) return got;
  const DWORD error = ::GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  throw std::system_error(static_cast<int>(error), std::system_category(), "read");
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), modified_seconds_(other.modified_seconds_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    modified_seconds_ = other.modified_seconds_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::_close(fd_);
}

}  // namespace kelvo
