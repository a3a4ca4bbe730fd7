// Private temporary files and their one-step replacement on Windows. The
// descriptor of a TemporaryFile is a C runtime descriptor over a Win32
// handle; names travel as UTF-16 throughout.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file_replace.h"
#include "common/path_text.h"
#include "common/hashing_platform.h"

namespace kelvo {
namespace {

[[noreturn]] void fail_with_errno(int error) { throw std::runtime_error(std::strerror(error)); }

[[noreturn]] void fail_with_last_error() {
  throw std::runtime_error(std::system_category().message(static_cast<int>(::GetLastError())));
}

constexpr const char* kTemporarySuffix = ".tmp";
constexpr int kNameAttempts = 100;
constexpr std::chrono::milliseconds kLongestWait{1000};
constexpr std::chrono::milliseconds kLongestPause{20};

// Six random letters or digits, as mkstemps would choose them.
std::string random_letters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string letters;
  for (unsigned char byte : random_bytes(6)) letters.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
  return letters;
}

}  // namespace

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), renamed_(other.renamed_) {
  other.fd_ = -1;
  other.renamed_ = true;
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::_close(fd_);
  if (!renamed_) ::DeleteFileW(path_.c_str());
}

void TemporaryFile::close_fd() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::_close(fd) != 0) fail_with_errno(errno);
}

TemporaryFile create_private_temporary(const std::filesystem::path& folder, std::string_view stem) {
  std::string name = "." + std::string(stem);
  if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  // The file inherits the folder's access list: the data folder under
  // %APPDATA% is its user's alone. Not inherited by child processes.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path path = folder / path_from_utf8(name + "." + random_letters() + kTemporarySuffix);
    int fd = -1;
    const errno_t error = ::_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error == 0) return TemporaryFile(path, fd);
    if (error != EEXIST) fail_with_errno(error);
  }
  fail_with_errno(EEXIST);
}

bool is_private_temporary_name(std::string_view name) {
  // "." stem "." XXXXXX ".tmp", with a stem of at least one character.
  const std::size_t suffix = std::strlen(kTemporarySuffix);
  if (name.size() < 1 + 1 + 1 + 6 + suffix || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view random = name.substr(name.size() - suffix - 6, 6);
  if (name[name.size() - suffix - 7] != '.') return false;
  for (char c : random) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

void remove_private_temporaries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (!is_private_temporary_name(entry.path().filename().string())) continue;
    if (!entry.is_regular_file(error)) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

void append_to(TemporaryFile& file, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const unsigned int part = static_cast<unsigned int>(std::min<std::size_t>(left, 1u << 30));
    const int written = ::_write(file.fd(), data, part);
    if (written < 0) fail_with_errno(errno);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void flush_and_close(TemporaryFile& file, bool flush_to_disk) {
  if (flush_to_disk) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) fail_with_last_error();
  }
  file.close_fd();
}

void write_and_close(TemporaryFile& file, std::string_view text, bool flush_to_disk) {
  append_to(file, text);
  flush_and_close(file, flush_to_disk);
}

namespace {

// FileRenameInfoEx, which the headers declare only for newer targets than ours.
const auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Where the system renames as POSIX does (Windows 10 1809 and later, on
// NTFS), a reader holding the target open with FILE_SHARE_DELETE keeps the
// file it opened and the new one takes the name at once. Returns false when
// the system refuses such a rename outright (Wine, FAT volumes, older
// systems), for the move below to be tried instead.
bool replaced_as_posix_does(const std::filesystem::path& source, const std::filesystem::path& target) {
  HANDLE handle = ::CreateFileW(source.c_str(), DELETE | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring& name = target.native();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
  bool renamed = ::SetFileInformationByHandle(handle, kRenameInfoEx, rename, static_cast<DWORD>(buffer.size()));
  // The new name is on the disk once the file's own record is.
  if (renamed && !::FlushFileBuffers(handle)) renamed = false;
  ::CloseHandle(handle);
  return renamed;
}

}  // namespace

void replace_file(TemporaryFile& file, const std::filesystem::path& target) {
  if (replaced_as_posix_does(file.path(), target)) {
    file.release();
    return;
  }
  // A file open elsewhere cannot be replaced by a move until it is closed
  // (even a reader that shares deletion, as read_whole_file does, holds its
  // name for that long; so do virus scanners). Readers hold files for
  // moments: the move is tried again for up to about a second before it fails.
  auto pause = std::chrono::milliseconds(1);
  for (auto waited = std::chrono::milliseconds(0);; waited += pause, pause = std::min(pause * 2, kLongestPause)) {
    // MOVEFILE_WRITE_THROUGH: the call returns once the move is on the disk.
    if (::MoveFileExW(file.path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    // A folder in the way is refused with ERROR_ACCESS_DENIED too, for good.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!held || folder || waited >= kLongestWait) {
      ::SetLastError(error);
      fail_with_last_error();
    }
    std::this_thread::sleep_for(pause);
  }
  file.release();
}

void copy_file_times(const std::filesystem::path& source, const std::filesystem::path& target) {
  HANDLE from = ::CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (from == INVALID_HANDLE_VALUE) return;
  FILETIME accessed{};
  FILETIME written{};
  const bool read = ::GetFileTime(from, nullptr, &accessed, &written);
  ::CloseHandle(from);
  if (!read) return;
  HANDLE to = ::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (to == INVALID_HANDLE_VALUE) return;
  ::SetFileTime(to, nullptr, &accessed, &written);
  ::CloseHandle(to);
}

void sync_folder(const std::filesystem::path& folder) {
  // Nothing to flush: replace_file's move was written through to the disk,
  // folder entry included, before it returned. Only a missing folder fails,
  // as it does on POSIX.
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail_with_last_error();
}

}  // namespace kelvo
