// Whole-file reads on Windows. The file is opened with every sharing mode,
// delete included: a reader must never keep an atomic write
// (file_replace_win32.cc) from replacing the file it reads.
#include <windows.h>

#include <algorithm>

#include "common/path_text.h"
#include "common/whole_file.h"
#include "common/whole_file_system.h"

namespace kelvo {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;  // a folder cannot be opened this way either
  std::string text;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) text.reserve(static_cast<std::size_t>(size.QuadPart));
  // Reads to the end whatever size was reported.
  char block[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, block, sizeof block, &got, nullptr)) {
      ::CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(block, got);
  }
  ::CloseHandle(file);
  return text;
}

namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

}  // namespace

std::unique_ptr<ReleasableFileText> ReleasableFileText::read(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<ReleasableFileText> text;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    // A byte more than the file's length, for the read that finds its end.
    const std::size_t page = page_size();
    const std::size_t capacity = (static_cast<std::size_t>(size.QuadPart) + 1 + page - 1) / page * page;
    if (void* pages = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
      text.reset(new ReleasableFileText(static_cast<char*>(pages), capacity));
    }
  }
  bool ended = false;
  while (text && !ended && text->size_ < text->capacity_) {
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(text->capacity_ - text->size_, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(file, text->data_ + text->size_, room, &got, nullptr)) text.reset();
    if (text) text->size_ += got;
    ended = got == 0;
  }
  ::CloseHandle(file);
  if (text && !ended) text.reset();  // it grew
  return text;
}

ReleasableFileText::~ReleasableFileText() { ::VirtualFree(data_, 0, MEM_RELEASE); }

void ReleasableFileText::release_before(std::size_t offset) {
  const std::size_t end = std::min(offset, size_) / page_size() * page_size();
  if (end <= released_) return;
  ::VirtualFree(data_ + released_, end - released_, MEM_DECOMMIT);
  released_ = end;
}

// Windows opens files by whole paths only.
FolderFiles::FolderFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

FolderFiles::~FolderFiles() = default;

std::optional<std::string> FolderFiles::read_whole_file(const std::string& name) const {
  return kelvo::read_whole_file(folder_ / path_from_utf8(name));
}

// Opened with the same sharing as above, so a comparison never blocks a replace.
std::unique_ptr<FileComparison::File> FileComparison::File::open(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<File>(new File(reinterpret_cast<std::intptr_t>(file)));
}

FileComparison::File::~File() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::optional<std::size_t> FileComparison::File::read(char* into, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into, want, &got, nullptr)) return std::nullopt;
  return got;
}

}  // namespace kelvo
