// The per-user data directory "KelvoLyrics" and the files it holds.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::app {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

EnvLookup process_environment();

// The data directory for the system this program runs on: APPDATA on
// Windows, ~/Library/Application Support on macOS, XDG_CONFIG_HOME (or
// ~/.config when unset or empty) elsewhere. Not created here.
std::filesystem::path data_directory(const EnvLookup& env);

// The rule for systems other than Windows and macOS, callable everywhere so
// that it is tested on every build.
std::filesystem::path xdg_data_directory(const EnvLookup& env, const std::filesystem::path& home);

// The user's home folder: HOME, else the password database.
std::filesystem::path home_directory(const EnvLookup& env);

inline constexpr const char* kDataDirName = "KelvoLyrics";
inline constexpr const char* kCacheDirName = "song-cache-v3";
inline constexpr const char* kLibraryFileName = "song-library-v1.json";
// What start-up learnt from each cache record, so the next start need not
// read them all again (library/record_summaries.h).
inline constexpr const char* kRecordSummariesFileName = "song-cache-summaries-v1.txt";
inline constexpr const char* kProjectStateFileName = "studio-project-v3.json";

}  // namespace kelvo::app
