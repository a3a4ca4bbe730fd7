// Reading a small file whole. The POSIX implementation sits in
// whole_file_posix.cc; Windows reads through the C++ streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo {

// The file's bytes, or nullopt when it cannot be opened or read. Meant for
// the service's own JSON files (cache records, the library, checkpoints),
// which start-up reads by the thousand.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kelvo
