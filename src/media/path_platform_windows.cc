// Paths and file metadata on Windows: the final path of the file as the
// system reports it, and the invariant locale's lower-case mapping.
// Compiles on Windows only.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/path_text.h"
#include "common/utf.h"
#include "media/path_platform.h"
#include "media/windows_paths.h"

namespace kelvo::media::platform {
namespace {

namespace fs = std::filesystem;

// A name with an unpaired surrogate has no exact text: written with U+FFFD
// it would find no file, or another one.
std::string narrow(const std::wstring& text) {
  if (std::optional<std::string> exact = utf8_from_wide(text)) return std::move(*exact);
  throw NameNotUtf8(utf8_from_wide_lossy(text));
}

std::string invariant_lower(const std::string& text) {
  std::wstring in = wide_from_utf8(text);
  if (in.empty()) return text;
  int count = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()), nullptr, 0,
                            nullptr, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(count), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()), out.data(), count,
                nullptr, nullptr, 0);
  return narrow(out);
}

// The final path of an existing file or folder, links and junctions
// followed; nullopt when it cannot be opened.
std::optional<std::string> final_path(const std::wstring& path) {
  // Access 0 asks for metadata only and the sharing flags let others keep using the file.
  // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened; without it only files would
  // resolve.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed, terminator included. A value at or above the buffer size therefore means nothing
  // usable was written, and a second call follows.
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  // Zero is a failed query. The second test covers a path that grew again between the two calls,
  // for example through a rename.
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  buffer.resize(length);
  return windows_paths::strip_extended_prefix(narrow(buffer));
}

}  // namespace

char separator() { return '\\'; }

std::string resolve(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
  std::string absolute = narrow((path.empty() ? fs::current_path() : fs::absolute(fs::path(wide_from_utf8(path)))).wstring());
  std::string normal = windows_paths::normalize(absolute, /*fold_parents=*/false);
  // The longest existing leading part is resolved by the system; the rest
  // stays as written.
  std::string head = normal;
  std::string tail;
  for (;;) {
    if (std::optional<std::string> final = final_path(wide_from_utf8(head))) {
      return windows_paths::normalize(*final + (tail.empty() ? "" : "\\" + tail), /*fold_parents=*/true);
    }
    std::size_t cut = head.find_last_of('\\');
    if (cut == std::string::npos || cut < windows_paths::root_of(head).size()) break;
    tail = head.substr(cut + 1) + (tail.empty() ? "" : "\\" + tail);
    head = head.substr(0, cut);
  }
  return windows_paths::normalize(normal, /*fold_parents=*/true);
}

std::string key_of_resolved(const std::string& resolved) { return windows_paths::path_key(resolved, invariant_lower); }

std::string lexical_cleanup(const std::string& path) { return windows_paths::normalize(path, /*fold_parents=*/false); }

bool is_absolute(const std::string& path) { return windows_paths::is_absolute(path); }

std::optional<ResolvedFile> resolve_in_resolved_folder(const std::string&, const std::string&) {
  // Resolving a Windows path takes one query of the file anyway.
  return std::nullopt;
}

FileStamp query_file(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide_from_utf8(path).c_str(), GetFileExInfoStandard, &data)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  }
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::int64_t ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime;
  FileStamp stamp;
  stamp.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified_ns = (ticks - 116444736000000000LL) * 100;
  stamp.regular_file = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return stamp;
}

}  // namespace kelvo::media::platform

#endif  // _WIN32
