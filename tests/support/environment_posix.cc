/*
 * Reads, sets and removes environment variables through the C library.
 */
#include <stdlib.h>

#include "support/environment.h"

namespace kelvo::testkit {

const char* const kTempFolderVariable = "TMPDIR";

std::optional<std::string> get_env(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  // A variable that is set but empty gives an empty string; nullopt means it is not set.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace kelvo::testkit
