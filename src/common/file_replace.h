// Private temporary files replaced over their target in one step. The POSIX
// implementation sits in file_replace_posix.cc; Windows (file_replace_win32.cc)
// uses MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
// behind the same calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo {

// An open temporary file; removed on destruction unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  void close_fd();       // throws on a failed close
  void release() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool renamed_ = false;
};

// Creates a new file readable and writable by its owner only, in `folder`,
// named "." + `stem` (without a ".json" ending) + "." + six random letters
// or digits + ".tmp": never a name that a reader looks for.
TemporaryFile create_private_temporary(const std::filesystem::path& folder, std::string_view stem);

// True for a file name that create_private_temporary gives.
bool is_private_temporary_name(std::string_view name);

// Removes the files of `folder` (not below it) whose names
// is_private_temporary_name accepts: what writes cut short by the end of the
// process left behind. A missing folder, and files that cannot be removed,
// are passed over.
void remove_private_temporaries(const std::filesystem::path& folder);

// Writes all of `text`, optionally flushes it to stable storage, and closes.
void write_and_close(TemporaryFile& file, std::string_view text, bool flush_to_disk);
// The two halves of write_and_close, for a text written in pieces: each
// piece is written whole, in order; then the file is flushed and closed.
void append_to(TemporaryFile& file, std::string_view text);
void flush_and_close(TemporaryFile& file, bool flush_to_disk);

// Renames the closed temporary file over `target` in one step.
void replace_file(TemporaryFile& file, const std::filesystem::path& target);

// Gives `target` the access and modification times of `source`, as
// closely as the system records them; a failure is passed over.
void copy_file_times(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a folder's entries to stable storage, so that a rename done in it
// survives a power loss. The file itself must have been flushed before it
// was renamed (write_and_close with flush_to_disk).
void sync_folder(const std::filesystem::path& folder);

}  // namespace kelvo
