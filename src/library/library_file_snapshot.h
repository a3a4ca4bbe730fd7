// The library file as it stood when its text was taken: the aliases copied,
// the versions and the packed entries' texts shared with the library, which
// never changes them in place. It is written outside the library lock, piece
// by piece, so that no write holds the whole file's text (tens of megabytes
// for a large library) while the library goes on changing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/audio_version.h"

namespace kelvo::library {

struct LibraryFileSnapshot {
  std::vector<std::pair<std::string, std::string>> aliases;  // older MediaId -> newer MediaId
  std::vector<std::shared_ptr<const AudioVersion>> versions;
  std::vector<std::shared_ptr<const std::string>> entries;  // each in the library file's style

  // Writes the library file's text to `sink` in pieces of about 64 KiB.
  void write(const std::function<void(std::string_view piece)>& sink) const;
};

}  // namespace kelvo::library
