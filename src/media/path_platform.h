// The path and file-metadata facilities that media identities need, one
// implementation per platform (path_platform_posix.cc here,
// path_platform_windows.cc on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::media::platform {

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the Unix epoch, may be negative
  bool regular_file = false;     // not a folder, device or other special file
};

// The native separator.
char separator();

// Absolute against the current folder, every link followed (components that
// do not exist stay as written), normalised lexically, no trailing
// separator: the "resolved path" in the platform's native form. Throws on a
// NUL byte and when the system refuses a query on the way.
std::string resolve(const std::string& path);

// Turns a resolved path into the path key (identity on POSIX systems;
// separators and invariant lower case on Windows).
std::string key_of_resolved(const std::string& resolved);

// Lexical clean-up only: separators unified to the native one, repeated
// separators and "." components dropped, no trailing separator, ".." left
// in place.
std::string lexical_cleanup(const std::string& path);

// True for an absolute path (on Windows: a drive or share and a root).
bool is_absolute(const std::string& path);

// For a pass over many files in few folders: the resolved path of `path`,
// an absolute path in its cleaned-up form, given the resolved path of its
// folder, and the file's stamp, from one query of the file itself. nullopt
// where that one query cannot tell (the file is a link, the path is not in
// that form, or the system has no such shortcut): resolve as usual then.
struct ResolvedFile {
  std::string path;
  FileStamp stamp;
};
std::optional<ResolvedFile> resolve_in_resolved_folder(const std::string& path, const std::string& resolved_folder);

// Size and modification time of the file the path names, following links.
// Throws std::system_error with the system's message.
FileStamp query_file(const std::string& path);

}  // namespace kelvo::media::platform
