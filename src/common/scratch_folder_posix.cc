#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "common/scratch_folder.h"
#include "common/scratch_folder_platform.h"

namespace kelvo {
namespace {

// Field 22 of /proc/<pid>/stat (Linux): when the process started, in clock
// ticks since boot. nullopt when there is no such process, it has ended
// (a zombie) or the system has no /proc.
std::optional<std::uint64_t> start_time(std::uint64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: the fields
  // after it start past its last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  fields >> state;  // field 3
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace

ProcessMark own_process_mark() {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  return ProcessMark{pid, start_time(pid).value_or(0)};
}

bool is_running(const ProcessMark& mark) {
  // kill() takes 0 and negative numbers as process groups.
  if (mark.pid == 0 || mark.pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  if (mark.start == 0) return ::kill(static_cast<pid_t>(mark.pid), 0) == 0 || errno == EPERM;
  return start_time(mark.pid) == mark.start;
}

bool is_own_plain_folder(const std::filesystem::path& entry) {
  struct stat info {};
  return ::lstat(entry.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

ScratchFolder::ScratchFolder(const std::string& purpose) {
  std::string pattern = (std::filesystem::absolute(std::filesystem::temp_directory_path()) /
                         (scratch_folder_name_start(purpose) + "XXXXXX"))
                            .string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "scratch folder");
  path_ = std::move(pattern);
}

}  // namespace kelvo
