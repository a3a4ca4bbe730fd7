// The installed font families, answered to the helper's "fonts" request.
#pragma once

#include <filesystem>
#include <vector>

#include "common/json.h"

namespace kelvo::fonts {

inline constexpr std::size_t kMaxCollectionFaces = 256;
inline constexpr const char* kNoFonts = "未找到可读取的本机字体，可使用导入字体功能。";

// The font report {"fonts": [...], "message": ...} of these files, read one
// face at a time. A file or face that cannot be read is passed over.
Json font_report(const std::vector<std::filesystem::path>& files);

// font_report of the fonts installed on this system.
Json enum_system_fonts();

}  // namespace kelvo::fonts
