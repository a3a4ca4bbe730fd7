// Paths to and from UTF-8 text, the service's encoding of names everywhere
// (JSON, URLs, arguments). On Windows a std::string given to
// std::filesystem::path is read in the C runtime's code page, not as UTF-8:
// every name that arrives as text becomes a path through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo {

std::filesystem::path path_from_utf8(std::string_view text);

// The path's name as UTF-8.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace kelvo
