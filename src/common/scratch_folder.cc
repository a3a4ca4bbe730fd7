// The parts of ScratchFolder both systems share; the constructor that
// makes the folder and the questions about processes and folders are in
// scratch_folder_posix.cc / scratch_folder_win32.cc.
#include "common/scratch_folder.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/path_text.h"
#include "common/scratch_folder_platform.h"

namespace kelvo {
namespace {

constexpr std::string_view kNameStart = "kelvo-";
constexpr std::size_t kUniqueLength = 6;  // the XXXXXX of the name

bool all_of(std::string_view text, bool (*in)(char)) {
  for (char c : text) {
    if (!in(c)) return false;
  }
  return !text.empty();
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_lower(c) || is_digit(c) || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint64_t> number_of(std::string_view digits) {
  if (!all_of(digits, is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct Owner {
  std::string_view purpose;
  ProcessMark process;
};

// The process that made a folder of this name, and what for; nullopt when
// ScratchFolder does not name folders so: "kelvo-<purpose>-<pid>-<start>-XXXXXX".
std::optional<Owner> owner_of(std::string_view name) {
  if (!name.starts_with(kNameStart) || name.size() < kNameStart.size() + kUniqueLength) return std::nullopt;
  name.remove_prefix(kNameStart.size());
  const std::string_view unique = name.substr(name.size() - kUniqueLength);
  name.remove_suffix(kUniqueLength);
  if (!all_of(unique, is_alnum) || !name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dash = name.find('-');
    if ((dash == std::string_view::npos) != (i == 2)) return std::nullopt;
    parts[i] = name.substr(0, dash);
    name.remove_prefix(dash == std::string_view::npos ? name.size() : dash + 1);
  }
  const std::optional<std::uint64_t> pid = number_of(parts[1]);
  const std::optional<std::uint64_t> start = number_of(parts[2]);
  if (!all_of(parts[0], is_lower) || !pid || !start) return std::nullopt;
  return Owner{parts[0], ProcessMark{*pid, *start}};
}

}  // namespace

std::string scratch_folder_name_start(const std::string& purpose) {
  const ProcessMark own = own_process_mark();
  return std::string(kNameStart) + purpose + "-" + std::to_string(own.pid) + "-" + std::to_string(own.start) + "-";
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::size_t remove_scratch_folders_of_ended_processes(const std::vector<std::string_view>& purposes) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return 0;
  std::size_t removed = 0;
  std::filesystem::directory_iterator it(temporary, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    const std::optional<std::string> name = exact_utf8_of(entry.filename());
    const std::optional<Owner> owner = name ? owner_of(*name) : std::nullopt;
    if (!owner || std::find(purposes.begin(), purposes.end(), owner->purpose) == purposes.end()) continue;
    if (!is_own_plain_folder(entry) || is_running(owner->process)) continue;
    // The folder is its owner's alone (mode 0700 or the user's access
    // list), and remove_all removes a link inside it, never what it names.
    std::error_code ignored;
    if (std::filesystem::remove_all(entry, ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace kelvo
