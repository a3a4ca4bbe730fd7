// The test program's own environment, one file per system
// (environment_posix.cc, environment_win32.cc).
#pragma once

#include <optional>
#include <string>

namespace kelvo::testkit {

// The variable that names the system's temporary folder (TMPDIR on POSIX,
// TMP on Windows, where TEMP is set alike).
extern const char* const kTempFolderVariable;

std::optional<std::string> get_env(const std::string& name);
// Sets `name` to `value`, or removes it when `value` is nullopt.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace kelvo::testkit
