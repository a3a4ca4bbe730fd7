// Windows path text rules, kept free of Win32 calls so that they compile
// and are tested on every platform. The Win32 parts (final path of a
// handle, LCMapStringEx) live in path_platform_windows.cc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvo::media::windows_paths {

// Lower-case mapping of a whole UTF-8 string; on Windows LCMapStringEx with
// LCMAP_LOWERCASE and the invariant locale.
using LowerCase = std::function<std::string(const std::string&)>;

// Splits off the root part: "C:\", "C:", "\\server\share\", "\" or "".
std::string_view root_of(std::string_view path);

// Lexical normalisation with "\" separators: "/" and "\" both separate,
// repeated separators and "." components go, no trailing separator after a
// name; when `fold_parents` a name followed by ".." folds away with it
// (never past the root), otherwise ".." stays in place.
std::string normalize(std::string_view path, bool fold_parents);

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share\x" -> "\\server\share\x";
// other paths unchanged.
std::string strip_extended_prefix(std::string_view path);

// The path key of a resolved path: normalised with ".." folded, then
// lower-cased by `lower`.
std::string path_key(std::string_view resolved, const LowerCase& lower);

// Absolute in the Windows sense: a drive letter or a share, and a root.
bool is_absolute(std::string_view path);

// Every "\" written as "/".
std::string forward_slashes(std::string_view path);

}  // namespace kelvo::media::windows_paths
