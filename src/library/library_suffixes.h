// The file name endings that the song library accepts: registration takes
// more media kinds (images, some video), the library only these.
#pragma once

#include <array>
#include <string_view>

#include "common/ascii_text.h"

namespace kelvo::library {

inline constexpr std::array<const char*, 11> kLibrarySuffixes = {".mp3", ".wav", ".flac", ".aac", ".m4a", ".ogg",
                                                                 ".aiff", ".aif", ".wma", ".opus", ".mp4"};

// True when `name` (a file name) ends, in any case, in a library suffix.
inline bool is_library_file_name(std::string_view name) {
  const std::string lower = lower_ascii(name);
  for (const char* suffix : kLibrarySuffixes) {
    if (std::string_view(lower).ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace kelvo::library
