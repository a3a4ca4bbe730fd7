// Paths and file metadata on Linux and macOS.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "media/path_platform.h"

namespace kelvo::media::platform {
namespace {

namespace fs = std::filesystem;

void refuse_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
}

// Repeated "/" collapse, "." goes, no trailing "/" after a name; ".." folds
// its name away only when `fold_parents`.
std::string clean(const std::string& path, bool fold_parents) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (name.empty() || name == ".") {
      // dropped
    } else if (name == ".." && fold_parents && !names.empty() && names.back() != "..") {
      names.pop_back();
    } else if (name == ".." && fold_parents && rooted) {
      // "/.." is "/"
    } else {
      names.push_back(std::move(name));
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out.empty() ? "." : out;
}

#if defined(__linux__)
// The path of the file that `path` opens, all links followed, as the
// kernel reports it; nullopt when it cannot be opened or named.
std::optional<std::string> kernel_resolved(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t size = ::readlink(link, target, PATH_MAX);
  ::close(fd);
  if (size <= 0 || size >= PATH_MAX || target[0] != '/') return std::nullopt;
  std::string resolved(target, static_cast<std::size_t>(size));
  // A file removed meanwhile is named "... (deleted)": not a usable name.
  if (resolved.ends_with(" (deleted)")) return std::nullopt;
  return resolved;
}
#endif

}  // namespace

char separator() { return '/'; }

std::string resolve(const std::string& path) {
  refuse_nul(path);
  fs::path absolute = path.empty() ? fs::current_path() : fs::absolute(path);
  // Fast paths for a path that exists as a whole. On Linux the kernel names
  // the file it opened (three calls whatever the depth); realpath looks at
  // every component; weakly_canonical checks each prefix on its own.
#if defined(__linux__)
  if (std::optional<std::string> opened = kernel_resolved(absolute.string())) {
    return clean(*opened, /*fold_parents=*/true);
  }
#endif
  if (char* real = ::realpath(absolute.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    return clean(resolved, /*fold_parents=*/true);
  }
  // weakly_canonical follows every link of the existing part (".." after a
  // link goes to the link target's parent) and keeps the rest as written.
  return clean(fs::weakly_canonical(absolute).string(), /*fold_parents=*/true);
}

std::string key_of_resolved(const std::string& resolved) { return resolved; }

std::string lexical_cleanup(const std::string& path) { return clean(path, /*fold_parents=*/false); }

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

namespace {

FileStamp stamp_of(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.regular_file = S_ISREG(info.st_mode);
#ifdef __APPLE__
  const struct timespec& modified = info.st_mtimespec;
#else
  const struct timespec& modified = info.st_mtim;
#endif
  stamp.modified_ns = static_cast<std::int64_t>(modified.tv_sec) * 1000000000LL + modified.tv_nsec;
  return stamp;
}

}  // namespace

FileStamp query_file(const std::string& path) {
  refuse_nul(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return stamp_of(info);
}

namespace {

// An absolute path with no empty, "." or ".." name and no trailing "/".
bool plainly_clean(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  for (std::size_t name = 1; name < path.size();) {
    std::size_t end = path.find('/', name);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(name, end - name);
    if (part.empty() || part == "." || part == "..") return false;
    name = end + 1;
  }
  return true;
}

}  // namespace

std::optional<ResolvedFile> resolve_in_resolved_folder(const std::string& path, const std::string& resolved_folder) {
  if (path.find('\0') != std::string::npos || !plainly_clean(path)) return std::nullopt;
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  // A name that is no link resolves to itself inside its resolved folder.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  ResolvedFile resolved;
  resolved.path = resolved_folder == "/" ? "/" : resolved_folder + "/";
  resolved.path += name;
  resolved.stamp = stamp_of(info);
  return resolved;
}

}  // namespace kelvo::media::platform
