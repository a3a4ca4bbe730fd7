#include "fonts/font_face.h"

namespace kelvo::fonts {
namespace {

class PathFace : public OpenFace {
 public:
  explicit PathFace(FT_Face face) : face_(face) {}
  ~PathFace() override { FT_Done_Face(face_); }
  FT_Face face() const override { return face_; }

 private:
  FT_Face face_;
};

}  // namespace

// FreeType opens the path itself; on macOS that includes the font resource
// of a .dfont file.
std::unique_ptr<OpenFace> open_face(FT_Library library, const std::filesystem::path& path, long index) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
  return std::make_unique<PathFace>(face);
}

}  // namespace kelvo::fonts
