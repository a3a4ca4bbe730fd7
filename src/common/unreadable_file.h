// Keeping a file aside that the service cannot read, before anything is
// written in its place.
//
// The library file, the project state and the performance settings are
// replaced whole on their first write; when the stored file cannot be read
// or understood, that write would destroy the user's data. Such a file is
// renamed in its own folder under a name that says what happened and when,
// so that nothing ever overwrites it and the user can recover it.
#pragma once

#include <filesystem>
#include <optional>

namespace kelvo {

// Renames `file` to "<name>.unreadable-YYYYMMDD-HHMMSS" (UTC; "-2", "-3",
// ... appended when that name is taken) and says so in one line on standard
// error. Returns the new path; nullopt when `file` is missing or cannot be
// renamed (also said on standard error).
std::optional<std::filesystem::path> keep_unreadable_aside(const std::filesystem::path& file);

// True when something exists at `file` (a dangling link included).
bool file_present(const std::filesystem::path& file);

}  // namespace kelvo
