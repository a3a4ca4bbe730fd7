// Libraries opened at run time by name, one file per system
// (shared_library_posix.cc with dlopen, shared_library_win32.cc with
// LoadLibraryW). Opened libraries stay loaded for the life of the process.
#pragma once

#include <string>

namespace kelvo::media {

// The file name of major version `major` of the library `stem` ("avutil"):
// "libavutil.so.58" on Linux, "libavutil.58.dylib" on macOS, "avutil-58.dll"
// on Windows.
std::string shared_library_name(const char* stem, int major);

// The opened library, or nullptr when it cannot be loaded.
void* open_shared_library(const std::string& name);

// The address of `symbol` in `library`, or nullptr.
void* shared_library_symbol(void* library, const char* symbol);

}  // namespace kelvo::media
