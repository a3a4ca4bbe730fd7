// Reading a file whole, and comparing one with a text. The system's side
// sits in whole_file_posix.cc and whole_file_windows.cc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The file's bytes, or nullopt when it cannot be opened or read. Reads to
// the end whatever size the system reports (/proc files report 0), with no
// stream machinery: start-up reads cache records by the thousand.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// A file's bytes in pages of their own, for a reader that goes through a
// large file once from its beginning: the pages it is done with go back to
// the system while it reads on. Start-up reads the library file (tens of
// megabytes) so, while the songs it loads from it take their room.
class ReleasableFileText {
 public:
  // Null when the file cannot be opened or read, is empty, or grows while
  // it is read: read_whole_file then reads it.
  static std::unique_ptr<ReleasableFileText> read(const std::filesystem::path& path);
  ~ReleasableFileText();
  ReleasableFileText(const ReleasableFileText&) = delete;
  ReleasableFileText& operator=(const ReleasableFileText&) = delete;

  std::string_view text() const { return {data_, size_}; }
  // Gives back the whole pages before `offset` into text(), which must
  // never be read there again.
  void release_before(std::size_t offset);

 private:
  ReleasableFileText(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  char* data_;            // pages of their own (whole_file_posix.cc, whole_file_windows.cc)
  std::size_t capacity_;  // bytes of those pages
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // bytes from the start given back
};

// A folder opened once for reading many of its files by name: start-up
// reads the cache records that changed, and each open then looks up one
// name rather than walking the folder's whole path again. Where the folder
// cannot be opened so (Windows has no such opens), each read joins the
// folder's path and the name instead.
class FolderFiles {
 public:
  explicit FolderFiles(std::filesystem::path folder);
  ~FolderFiles();
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;

  // read_whole_file of the folder's file `name`, a single path component.
  // Several threads may call it at once.
  std::optional<std::string> read_whole_file(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  std::intptr_t handle_ = -1;  // the open folder's descriptor, or -1
};

// True when the file can be read and holds exactly `text`. Reads in small
// pieces, so comparing a large file costs no second copy of it.
bool file_holds(const std::filesystem::path& path, std::string_view text);

// Compares a file with a text that is given piece by piece, reading the file
// in step: neither is ever held whole. The file is opened as
// read_whole_file opens it.
class FileComparison {
 public:
  explicit FileComparison(const std::filesystem::path& path);
  ~FileComparison();
  FileComparison(const FileComparison&) = delete;
  FileComparison& operator=(const FileComparison&) = delete;

  // The text's next piece.
  void add(std::string_view piece);
  // After the last piece: whether the file could be read and holds exactly
  // the pieces given.
  bool holds();

 private:
  // The system's file (whole_file_posix.cc, whole_file_windows.cc).
  class File;
  // Refills block_ from the file; false at its end or on an error.
  bool refill();

  std::unique_ptr<File> file_;  // null when the file cannot be opened
  bool same_ = true;            // false once a difference or an error is met
  std::string block_;           // bytes read from the file
  std::size_t compared_ = 0;    // of block_
};

}  // namespace kelvo
