// Reading a small file whole. The POSIX implementation sits in
// whole_file_posix.cc; Windows reads through the C++ streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The file's bytes, or nullopt when it cannot be opened or read. Reads to
// the end whatever size the system reports (/proc files report 0), with no
// stream machinery: start-up reads cache records by the thousand.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// True when the file can be read and holds exactly `text`. Reads in small
// pieces, so comparing a large file costs no second copy of it.
bool file_holds(const std::filesystem::path& path, std::string_view text);

}  // namespace kelvo
