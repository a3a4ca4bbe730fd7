/*
 * Replaces a file's content by writing a hidden temporary file and renaming it over the target.
 * The calls go in order: create_private_temporary, append_to for each piece, flush_and_close,
 * replace_file, then sync_folder. A TemporaryFile carries path and descriptor through these steps,
 * and its destructor closes and unlinks what a failure leaves behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/file_replace.h"

namespace kelvo {
namespace {

[[noreturn]] void fail_with_errno(int error) { throw std::runtime_error(std::strerror(error)); }

constexpr const char* kTemporarySuffix = ".tmp";

}  // namespace

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), renamed_(other.renamed_) {
  // The moved-from object must own nothing, or its destructor would close the descriptor and
  // delete the file that the new object still uses.
  other.fd_ = -1;
  other.renamed_ = true;
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlink(path_.c_str());
}

void TemporaryFile::close_fd() {
  int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same number again after a
  // failure.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) fail_with_errno(errno);
}

TemporaryFile create_private_temporary(const std::filesystem::path& folder, std::string_view stem) {
  std::string name = "." + std::string(stem);
  // The stem "library.json" becomes ".library", and the file something like ".library.aB3xY9.tmp".
  if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  std::string pattern = (folder / (name + ".XXXXXX" + kTemporarySuffix)).string();
  // mkstemps creates the file with mode 0600.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(kTemporarySuffix)));
  if (fd < 0) fail_with_errno(errno);
  // mkstemps has replaced the X's in place, so pattern now holds the real name.
  return TemporaryFile(pattern, fd);
}

bool is_private_temporary_name(std::string_view name) {
  // "." stem "." XXXXXX ".tmp", with a stem of at least one character.
  const std::size_t suffix = std::strlen(kTemporarySuffix);
  // The shortest match has 13 characters, as in ".a.Ab12Cd.tmp"; this check also keeps the
  // subtractions below from wrapping round.
  if (name.size() < 1 + 1 + 1 + 6 + suffix || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view random = name.substr(name.size() - suffix - 6, 6);
  if (name[name.size() - suffix - 7] != '.') return false;
  for (char c : random) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void remove_private_temporaries(const std::filesystem::path& folder) {
  // Read with readdir: the cache folder holds a record for every song (tens
  // of thousands), and only the few temporaries among them are worth a
  // path of their own.
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  // Borrowed from the directory stream, which closes it in closedir.
  const int descriptor = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    if (!is_private_temporary_name(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(descriptor, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
    ::unlinkat(descriptor, entry->d_name, 0);
  }
  ::closedir(directory);
}

void append_to(TemporaryFile& file, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(file.fd(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(errno);
    }
    // A write may take only part of the text: after 4096 of 10000 bytes, the loop goes on with the
    // remaining 5904.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void flush_and_close(TemporaryFile& file, bool flush_to_disk) {
  if (flush_to_disk && ::fsync(file.fd()) != 0) fail_with_errno(errno);
  file.close_fd();
}

void write_and_close(TemporaryFile& file, std::string_view text, bool flush_to_disk) {
  append_to(file, text);
  flush_and_close(file, flush_to_disk);
}

void replace_file(TemporaryFile& file, const std::filesystem::path& target) {
  if (::rename(file.path().c_str(), target.c_str()) != 0) fail_with_errno(errno);
  // Only after a successful rename; until then the destructor still removes the temporary file.
  file.release();
}

void copy_file_times(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return;
  // utimensat expects the access time first, then the modification time.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::utimensat(AT_FDCWD, target.c_str(), times, 0);
}

void sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_with_errno(errno);
  const int result = ::fsync(fd);
  // Saved at once, as close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (result != 0) fail_with_errno(error);
}

}  // namespace kelvo
