#include <windows.h>

#include <filesystem>

#include "media/shared_library.h"

namespace kelvo::media {

std::string shared_library_name(const char* stem, int major) {
  return std::string(stem) + "-" + std::to_string(major) + ".dll";
}

void* open_shared_library(const std::string& name) {
  // The usual search (the program's folder, the system's, then PATH), with
  // no message box when a library is missing or damaged.
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = ::LoadLibraryW(std::filesystem::path(name).c_str());
  ::SetErrorMode(previous);
  return reinterpret_cast<void*>(library);
}

void* shared_library_symbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace kelvo::media
