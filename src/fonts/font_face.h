// Opening one face of a font file with FreeType, tables read on demand.
#pragma once

#include <filesystem>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kelvo::fonts {

// A face and whatever keeps its file open; closes both.
class OpenFace {
 public:
  virtual ~OpenFace() = default;
  virtual FT_Face face() const = 0;
};

// Face `index` of the file, or nullptr when it cannot be opened. Paths are
// passed to the system as they are (wide on Windows).
std::unique_ptr<OpenFace> open_face(FT_Library library, const std::filesystem::path& path, long index);

}  // namespace kelvo::fonts
