// How folder import reads one folder on each system (folder_reading_posix.cc,
// folder_reading_win32.cc); the walk and its bounds are folder_import.cc's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace kelvo::app {

// A folder held for the walk. On POSIX systems it is held open: a folder
// below it is opened by its name inside it, never by a path, so that no
// folder on the way can be swapped for a link meanwhile.
class OpenFolder;

// The chosen folder itself (links on its path are the user's choice).
std::shared_ptr<OpenFolder> open_chosen_folder(const std::filesystem::path& path, std::error_code& error);

// The folder `name` inside `parent`; null with `error` set when it cannot
// be opened, and null with `error` clear when it is no folder (a link
// included, whatever it names: the walk never passes through one).
std::shared_ptr<OpenFolder> open_inner_folder(const OpenFolder& parent, const std::filesystem::path& name,
                                              std::error_code& error);

struct FolderEntries {
  std::vector<std::filesystem::path> files;    // regular files and links to them, by name
  std::vector<std::filesystem::path> folders;  // real folders, not links, by name
};

// The names in `folder`, hidden ones (".") passed over; `next_entry` is
// asked before each entry is looked at and stops the reading when it
// answers false. `error` is set when the reading failed part way.
FolderEntries read_folder_entries(const OpenFolder& folder, const std::function<bool()>& next_entry,
                                  std::error_code& error);

// The longest path, in bytes of its text, that the system opens.
std::size_t longest_path();

}  // namespace kelvo::app
