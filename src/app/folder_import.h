// Listing the songs of a folder for import: every file the library accepts,
// in name order, without following links to folders, within fixed bounds so
// that a huge or slow tree still answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::app {

struct FolderWalkLimits {
  std::size_t max_files = 5000;       // songs listed at most
  std::size_t max_entries = 50000;    // folder entries looked at, songs or not
  std::chrono::milliseconds max_time = std::chrono::seconds(10);
};

// A song or folder the walk could not take, as utf8_of shows its path, and
// why, in words for the user.
struct FolderWalkError {
  std::string path;
  std::string error;
};

struct FolderSongs {
  std::vector<std::string> paths;  // absolute paths, folder by folder in name order
  // In the same order: songs whose paths no UTF-8 text names
  // (common/path_text.h) or that are longer than the system opens, and
  // sub-folders that cannot be read. The import takes none of them.
  std::vector<FolderWalkError> errors;
  bool truncated = false;          // a limit stopped the walk before its end
};

// The songs below `folder`, which must be an absolute path naming a folder
// that can be read; throws a user-facing message otherwise. With `recursive`
// the walk enters sub-folders (never through a symbolic link, nor through a
// folder swapped for one while it runs); hidden files and folders (names
// beginning with ".") are passed over.
FolderSongs list_folder_songs(const std::string& folder, bool recursive, const FolderWalkLimits& limits = {});

}  // namespace kelvo::app
