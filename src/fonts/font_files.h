// Finding the installed font files.
#pragma once

#include <filesystem>
#include <vector>

namespace kelvo::fonts {

inline constexpr std::size_t kMaxFontFiles = 10000;

// Whether the file name ends in .otc, .otf, .ttc, .ttf or .dfont, any case.
bool has_font_suffix(const std::filesystem::path& path);

// The folders searched on this system (which need not exist).
std::vector<std::filesystem::path> font_roots();

// Font files registered with the system outside the folder walk (the
// Windows font registry); empty elsewhere.
std::vector<std::filesystem::path> registered_font_files(const std::vector<std::filesystem::path>& roots);

// The font files under `roots` (walked with their subfolders) and `extra`,
// without duplicates, existing files only, sorted by their case-folded path
// text, at most kMaxFontFiles.
std::vector<std::filesystem::path> font_files(const std::vector<std::filesystem::path>& roots,
                                              const std::vector<std::filesystem::path>& extra = {});

// font_files of this system's roots and registered fonts.
std::vector<std::filesystem::path> font_files();

}  // namespace kelvo::fonts
