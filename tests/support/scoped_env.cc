/*
 * Changes environment variables for the lifetime of an object: set() remembers a variable's old
 * value before changing it, and the destructor puts the remembered values back.
 */
#include "support/scoped_env.h"

#include <algorithm>
#include <cstdlib>

namespace kelvo::testkit {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime's copy and the process's block both: an empty value removes.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name is saved. If A is unset and then set to 1 and to 2, the single
  // entry says unset, so the destructor removes A.
  const bool saved = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
  if (!saved) {
    const char* old = std::getenv(name.c_str());
    // The old text is copied before put() runs, since changing the variable may invalidate
    // getenv's pointer.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  put(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put(name, value);
}

}  // namespace kelvo::testkit
