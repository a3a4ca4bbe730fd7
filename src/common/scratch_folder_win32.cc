#include <windows.h>

#include <limits>
#include <string>
#include <system_error>

#include "common/hashing_platform.h"
#include "common/path_text.h"
#include "common/scratch_folder.h"
#include "common/scratch_folder_platform.h"

namespace kelvo {
namespace {

// A handle closed when it goes out of scope.
struct ProcessHandle {
  HANDLE handle;
  ~ProcessHandle() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
};

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessMark own_process_mark() { return ProcessMark{::GetCurrentProcessId(), creation_time(::GetCurrentProcess())}; }

bool is_running(const ProcessMark& mark) {
  if (mark.pid > std::numeric_limits<DWORD>::max()) return false;
  const ProcessHandle process{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(mark.pid))};
  if (process.handle == nullptr) {
    // Someone else's process (another user's, or a protected one) exists
    // but cannot be asked: it may be the owner.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  // A handle may still name a process that has ended.
  if (!::GetExitCodeProcess(process.handle, &code) || code != STILL_ACTIVE) return false;
  return mark.start == 0 || creation_time(process.handle) == mark.start;
}

bool is_own_plain_folder(const std::filesystem::path& entry) {
  // The temporary folder is the user's own: what lies in it is theirs.
  // Junctions and links are reparse points.
  const DWORD attributes = ::GetFileAttributesW(entry.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

ScratchFolder::ScratchFolder(const std::string& purpose) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path parent = std::filesystem::absolute(std::filesystem::temp_directory_path());
  const std::string start = scratch_folder_name_start(purpose);
  // The folder inherits the access list of the user's temporary folder,
  // which is the user's alone. CreateDirectoryW fails on an existing name,
  // so a folder someone else made is never taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = start;
    for (unsigned char byte : random_bytes(6)) name.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    const std::filesystem::path folder = parent / path_from_utf8(name);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      path_ = folder;
      return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) throw std::system_error(static_cast<int>(error), std::system_category(), "scratch folder");
  }
  throw std::system_error(static_cast<int>(ERROR_ALREADY_EXISTS), std::system_category(), "scratch folder");
}

}  // namespace kelvo
