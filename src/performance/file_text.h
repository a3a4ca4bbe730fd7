// Whole-file reads for the probes, which treat any failure as "no answer".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::performance {

// The file's bytes; nullopt when it cannot be opened or read. Works for
// /proc files, whose reported size is 0.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace kelvo::performance
