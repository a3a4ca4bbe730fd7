/*
 * Takes Windows paths apart as text, without asking the system. root_length decides where the root
 * ends, and root_of, normalize and is_absolute build on that one answer. normalize splits the
 * remainder into names and joins them again with backslashes; path_key lower-cases its result so
 * that different spellings of a path compare equal.
 */
#include "media/windows_paths.h"

#include <vector>

namespace kelvo::media::windows_paths {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root part of `path`.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // A share: two separators, server, separator, share, and its separator.
    std::size_t i = 2;
    while (i < path.size() && is_separator(path[i])) ++i;
    // For \\srv\share\x the server ends at 5, the share spans 6 to 11, and the root is 12
    // characters long with its separator.
    std::size_t server_end = i;
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    // A server without a share is root as a whole, leaving no names to fold.
    if (server_end == path.size()) return path.size();
    std::size_t share_start = server_end + 1;
    std::size_t share_end = share_start;
    while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
    return share_end < path.size() ? share_end + 1 : share_end;
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    // "C:\x" has the root "C:\", while "C:x", relative to the drive's current folder, has only
    // "C:".
    return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::string with_backslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

std::string_view root_of(std::string_view path) { return path.substr(0, root_length(path)); }

// With folding, C:/a/./b/../c becomes C:\a\c; without it, C:\a\b\..\c.
std::string normalize(std::string_view path, bool fold_parents) {
  const std::size_t root_size = root_length(path);
  std::string root = with_backslashes(path.substr(0, root_size));
  // A share is rooted even without its closing separator.
  const bool rooted = !root.empty() && (root.back() == '\\' || (root.size() > 1 && root[1] == '\\'));
  std::vector<std::string_view> names;
  std::string_view rest = path.substr(root_size);
  std::size_t start = 0;
  // The bound is inclusive so that the last name is followed by a step past the end; an empty rest
  // gives one empty name, which is dropped.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view name = rest.substr(start, end - start);
    if (name.empty() || name == ".") {
      // dropped
    } else if (name == ".." && fold_parents && !names.empty() && names.back() != "..") {
      // A kept ".." is never folded by the next one, so ..\..\x keeps both.
      names.pop_back();
    } else if (name == ".." && fold_parents && rooted) {
      // ".." at the root stays at the root
    } else {
      // Also takes a ".." that a relative path cannot fold: a\..\..\b becomes ..\b.
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out = root;
  if (rooted && out.back() != '\\' && !names.empty()) out += '\\';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  // A relative path can fold away entirely, as a\.. does; "." still names that folder.
  if (out.empty()) return ".";
  return out;
}

std::string strip_extended_prefix(std::string_view path) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kLocal = "\\\\?\\";
  // Tested first because the shorter prefix matches these paths too and would leave
  // UNC\server\share.
  if (path.starts_with(kUnc)) return "\\\\" + std::string(path.substr(kUnc.size()));
  if (path.starts_with(kLocal)) return std::string(path.substr(kLocal.size()));
  return std::string(path);
}

std::string path_key(std::string_view resolved, const LowerCase& lower) {
  return lower(normalize(resolved, /*fold_parents=*/true));
}

bool is_absolute(std::string_view path) {
  std::string_view root = root_of(path);
  // Two separators alone name no server, so they are not enough.
  if (root.size() >= 2 && is_separator(root[0]) && is_separator(root[1])) return root.size() > 2;
  // Only a drive with its separator has three characters here; "C:" has two and "\" has one, and
  // both depend on the current drive or folder.
  return root.size() == 3;  // "C:\"
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace kelvo::media::windows_paths
