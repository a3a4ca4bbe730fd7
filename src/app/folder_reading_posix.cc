#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/folder_reading.h"

namespace kelvo::app {

class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder() { ::close(fd_); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

namespace {

std::shared_ptr<OpenFolder> opened(int fd, std::error_code& error) {
  if (fd < 0) {
    error.assign(errno, std::generic_category());
    return nullptr;
  }
  return std::make_shared<OpenFolder>(fd);
}

}  // namespace

std::shared_ptr<OpenFolder> open_chosen_folder(const std::filesystem::path& path, std::error_code& error) {
  return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
}

std::shared_ptr<OpenFolder> open_inner_folder(const OpenFolder& parent, const std::filesystem::path& name,
                                              std::error_code& error) {
  std::shared_ptr<OpenFolder> folder =
      opened(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
  // Swapped for a link (ELOOP) or for something else since it was read,
  // or gone: no folder to walk.
  if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory ||
      error == std::errc::no_such_file_or_directory) {
    error.clear();
  }
  return folder;
}

FolderEntries read_folder_entries(const OpenFolder& folder, const std::function<bool()>& next_entry,
                                  std::error_code& error) {
  FolderEntries entries;
  // The stream gets a descriptor of its own: the folder's stays for the
  // folders opened inside it.
  const int own = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = own < 0 ? nullptr : ::fdopendir(own);
  if (stream == nullptr) {
    error.assign(errno, std::generic_category());
    if (own >= 0) ::close(own);
    return entries;
  }
  for (;;) {
    if (!next_entry()) break;
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) error.assign(errno, std::generic_category());
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // ".", ".." and hidden names
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat own_kind {};
      if (::fstatat(folder.fd(), name, &own_kind, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(own_kind.st_mode) ? DT_DIR : S_ISREG(own_kind.st_mode) ? DT_REG : S_ISLNK(own_kind.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    // A link to a file counts as that file (registration resolves it).
    struct stat named {};
    if (type == DT_DIR) {
      entries.folders.emplace_back(name);
    } else if (type == DT_REG || (type == DT_LNK && ::fstatat(folder.fd(), name, &named, 0) == 0 && S_ISREG(named.st_mode))) {
      entries.files.emplace_back(name);
    }
  }
  ::closedir(stream);
  return entries;
}

std::size_t longest_path() { return PATH_MAX - 1; }  // PATH_MAX counts the closing NUL

}  // namespace kelvo::app
