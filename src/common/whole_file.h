// Reading a small file whole. The POSIX implementation sits in
// whole_file_posix.cc; Windows reads through the C++ streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo {

// The file's bytes, or nullopt when it cannot be opened or read. Reads to
// the end whatever size the system reports (/proc files report 0), with no
// stream machinery: start-up reads cache records by the thousand.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kelvo
