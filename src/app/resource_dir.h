#pragma once

#include <filesystem>

namespace kelvo::app {

// The folder in which the program's own resource files are installed: the
// "assets" folder beside the executable.
std::filesystem::path resource_dir();

}  // namespace kelvo::app
