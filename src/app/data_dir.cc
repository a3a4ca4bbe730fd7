/*
 * Works out the per-user data folder from environment variables and the platform chosen at compile
 * time. The lookup function is passed in, so the path rules can run against other values than the
 * real environment. Paths are only composed, with no check that they exist.
 */
#include "app/data_dir.h"

#include <cstdlib>

#include "common/path_text.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace kelvo::app {

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
#if defined(_WIN32)
    // The wide environment, as UTF-8 (the narrow one is in the ANSI code page).
    const wchar_t* value = ::_wgetenv(path_from_utf8(name).c_str());
    if (value == nullptr) return std::nullopt;
    return utf8_of(value);
#else
    const char* value = std::getenv(name.c_str());
    // Unset and empty stay distinct here; the callers decide what an empty value means.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
  };
}

std::filesystem::path home_directory(const EnvLookup& env) {
#if defined(_WIN32)
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) return path_from_utf8(*profile);
#else
  if (auto home = env("HOME"); home && !home->empty()) return path_from_utf8(*home);
  // Reached when HOME is unset or empty.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
#endif
  // The last resort is the current working directory.
  return ".";
}

std::filesystem::path xdg_data_directory(const EnvLookup& env, const std::filesystem::path& home) {
  auto base = env("XDG_CONFIG_HOME");
  // With home "/home/u" and the variable unset or empty, the result is
  // "/home/u/.config/KelvoLyrics".
  std::filesystem::path folder = base && !base->empty() ? path_from_utf8(*base) : home / ".config";
  return folder / kDataDirName;
}

std::filesystem::path data_directory(const EnvLookup& env) {
#if defined(_WIN32)
  auto appdata = env("APPDATA");
  std::filesystem::path base = appdata ? path_from_utf8(*appdata) : home_directory(env);
  return base / kDataDirName;
#elif defined(__APPLE__)
  return home_directory(env) / "Library" / "Application Support" / kDataDirName;
#else
  return xdg_data_directory(env, home_directory(env));
#endif
}

}  // namespace kelvo::app
