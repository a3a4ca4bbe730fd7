/*
 * Gathers font files from a given list and from recursive walks of root folders, then filters,
 * deduplicates, sorts and caps them. The given files come before the walked ones, so their
 * spelling is kept when two paths share one identity. Sorting comes before the cap, so what is cut
 * depends on the path text and not on the order of the walk.
 */
#include "fonts/font_files.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/ascii_text.h"
#include "fonts/name_text.h"

namespace kelvo::fonts {
namespace fs = std::filesystem;
namespace {

std::string path_text(const fs::path& path) {
  // u8string gives char8_t units, which are copied one by one into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The text two paths share when they name the same file: on Windows letter
// case and the kind of separator do not matter.
std::string identity_of(const fs::path& path) {
#ifdef _WIN32
  // C:\Fonts\A.TTF and c:/fonts/a.ttf share one text here.
  std::string text = fold_case(path_text(path));
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
#else
  return path_text(path);
#endif
}

// Walks one root; a failure ends that walk and keeps what was found.
void walk(const fs::path& root, std::vector<fs::path>& found) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  // increment(error) reports a failure through error, and the loop test then ends this root's
  // walk.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (has_font_suffix(it->path())) found.push_back(it->path());
  }
}

}  // namespace

bool has_font_suffix(const fs::path& path) {
  const std::string suffix = lower_ascii(path_text(path.extension()));
  return suffix == ".otc" || suffix == ".otf" || suffix == ".ttc" || suffix == ".ttf" || suffix == ".dfont";
}

std::vector<fs::path> font_files(const std::vector<fs::path>& roots, const std::vector<fs::path>& extra) {
  std::vector<fs::path> candidates = extra;
  for (const fs::path& root : roots) walk(root, candidates);

  std::set<std::string> seen;
  std::vector<std::pair<std::string, fs::path>> files;  // sort text, path
  for (const fs::path& path : candidates) {
    std::error_code error;
    // The walk looks at suffixes alone, so a folder named x.ttf is dropped here, as is a listed
    // file that no longer exists.
    if (!has_font_suffix(path) || !fs::is_regular_file(path, error)) continue;
    if (!seen.insert(identity_of(path)).second) continue;
    files.emplace_back(fold_case(path_text(path)), path);
  }
  // Where case matters, A.ttf and a.ttf are both kept and compare equal; the stable sort leaves
  // them in candidate order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (files.size() > kMaxFontFiles) files.resize(kMaxFontFiles);
  std::vector<fs::path> sorted;
  sorted.reserve(files.size());
  for (auto& file : files) sorted.push_back(std::move(file.second));
  return sorted;
}

std::vector<fs::path> font_files() {
  const std::vector<fs::path> roots = font_roots();
  return font_files(roots, registered_font_files(roots));
}

}  // namespace kelvo::fonts
