// Fresh folders of this process's own in the system's temporary folder,
// one file per system (private_folder_posix.cc with mkdtemp,
// private_folder_win32.cc with CreateDirectoryW).
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvo {

// Creates a new, empty folder named `prefix` + "-" + six random letters or
// digits in the system's temporary folder (TMPDIR; TMP or TEMP on Windows),
// readable by its owner only. Throws std::system_error when it cannot.
std::filesystem::path create_private_folder(std::string_view prefix);

}  // namespace kelvo
