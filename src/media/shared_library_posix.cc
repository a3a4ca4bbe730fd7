/*
 * Builds versioned library names for macOS and other POSIX systems, and opens and searches
 * libraries through dlopen and dlsym.
 */
#include <dlfcn.h>

#include "media/shared_library.h"

namespace kelvo::media {

std::string shared_library_name(const char* stem, int major) {
#if defined(__APPLE__)
  return std::string("lib") + stem + "." + std::to_string(major) + ".dylib";
#else
  return std::string("lib") + stem + ".so." + std::to_string(major);
#endif
}

// RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
// symbols from satisfying libraries loaded later.
void* open_shared_library(const std::string& name) { return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* shared_library_symbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

}  // namespace kelvo::media
