// Small TrueType fonts and collections built byte by byte for the tests:
// just the tables FreeType needs to open a face, a name table and an
// optional OS/2 table, so every field a test cares about is set by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::fonts::testing {

struct NameEntry {
  std::uint16_t platform_id;
  std::uint16_t encoding_id;
  std::uint16_t language_id;
  std::uint16_t name_id;
  std::string bytes;  // as stored in the table
};

// A Windows (platform 3, Unicode BMP) record of UTF-8 `text` as UTF-16BE.
NameEntry windows_name(std::uint16_t name_id, const std::string& text, std::uint16_t language_id = 0x409);
// A Macintosh record of raw bytes in Mac encoding `encoding_id`.
NameEntry mac_name(std::uint16_t name_id, const std::string& bytes, std::uint16_t encoding_id = 0,
                   std::uint16_t language_id = 0);

struct FontRecipe {
  std::vector<NameEntry> names;
  bool name_table = true;
  std::optional<std::uint16_t> weight_class = 400;  // nothing: no OS/2 table
  bool italic = false;
};

// Records for family, subfamily, full and PostScript names (IDs 1, 2, 4, 6).
FontRecipe family_font(const std::string& family, const std::string& style = "Regular", std::uint16_t weight = 400,
                     bool italic = false);

// The font file. `base` is where the font starts in its file (collections).
std::string build_font(const FontRecipe& recipe, std::uint32_t base = 0);

// A collection whose header claims `claimed` faces: offset i points to the
// font faces[min(i, faces.size() - 1)] unless `claimed` exceeds `offsets`,
// in which case the offset table is cut short.
std::string build_collection(const std::vector<FontRecipe>& faces, std::uint32_t claimed,
                             const std::vector<std::size_t>& face_of_offset);

// Offsets of the table directory of a font built at base 0, for planting faults.
struct TableLocation {
  std::string tag;
  std::size_t record;  // where the 16-byte directory record starts
  std::uint32_t offset;
  std::uint32_t length;
};
std::vector<TableLocation> tables_of(const std::string& font);

void put_u16(std::string& data, std::size_t at, std::uint16_t value);
void put_u32(std::string& data, std::size_t at, std::uint32_t value);

}  // namespace kelvo::fonts::testing
