/*
 * Writes small TrueType fonts and collections as byte strings, with numbers in big-endian order.
 * build_font gathers the tables by tag, then writes the directory with each table's offset and
 * length, and the tables behind it. build_collection puts several such fonts behind one header and
 * tells each where it starts, because table offsets count from the start of the whole file.
 * tables_of reads the directory back, so that a test can find a field and overwrite it with
 * put_u16 or put_u32.
 */
#include "fonts/font_builder.h"

#include <algorithm>
#include <map>

namespace kelvo::fonts::testing {
namespace {

// Only the low 16 bits are kept, so a larger value is cut without notice.
void u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v >> 16);
  u16(out, v & 0xFFFF);
}

// The input must be well-formed UTF-8, as continuation bytes are neither checked nor tested
// against the end. The lead byte gives their number: E4 B8 AD has two, and 4, 0x38 and 0x2D join
// to U+4E2D.
std::string utf16be(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      // Above U+FFFF a surrogate pair is written: U+1F3B5 less 0x10000 is 0xF3B5, whose upper bits
      // give D83C and lower ten bits DFB5.
      c -= 0x10000;
      u16(out, 0xD800 + (c >> 10));
      u16(out, 0xDC00 + (c & 0x3FF));
    } else {
      u16(out, c);
    }
  }
  return out;
}

std::string head_table() {
  std::string t;
  u32(t, 0x00010000);  // version
  u32(t, 0x00010000);  // fontRevision
  u32(t, 0);           // checkSumAdjustment
  u32(t, 0x5F0F3CF5);  // magicNumber
  u16(t, 0x000B);      // flags
  u16(t, 1000);        // unitsPerEm
  for (int i = 0; i < 4; ++i) u32(t, 0);  // created, modified
  u16(t, 0); u16(t, 0); u16(t, 500); u16(t, 800);  // bounding box
  u16(t, 0);  // macStyle
  u16(t, 8);  // lowestRecPPEM
  u16(t, 2);  // fontDirectionHint
  u16(t, 0);  // indexToLocFormat: short
  u16(t, 0);  // glyphDataFormat
  return t;
}

std::string hhea_table() {
  std::string t;
  u32(t, 0x00010000);
  // 0xFF38 is -200 as a signed 16-bit number: the descender lies below the baseline.
  u16(t, 800); u16(t, 0xFF38); u16(t, 0);  // ascender, descender, lineGap
  u16(t, 500); u16(t, 0); u16(t, 0); u16(t, 500);  // advanceWidthMax, minLSB, minRSB, xMaxExtent
  u16(t, 1); u16(t, 0); u16(t, 0);  // caret
  for (int i = 0; i < 4; ++i) u16(t, 0);
  u16(t, 0);  // metricDataFormat
  u16(t, 1);  // numberOfHMetrics
  return t;
}

std::string maxp_table() {
  std::string t;
  u32(t, 0x00010000);
  u16(t, 1);  // numGlyphs
  for (int i = 0; i < 13; ++i) u16(t, i == 4 ? 2 : 0);  // maxZones = 2
  return t;
}

// Fields are set at their fixed offsets and the rest stay zero. Boldness shows in the weight class
// alone: a bold upright font still has the REGULAR bit.
std::string os2_table(std::uint16_t weight, bool italic) {
  std::string t(96, '\0');
  put_u16(t, 0, 4);       // version
  put_u16(t, 2, 500);     // xAvgCharWidth
  put_u16(t, 4, weight);  // usWeightClass
  put_u16(t, 6, 5);       // usWidthClass
  put_u16(t, 62, italic ? 0x0001 : 0x0040);  // fsSelection: ITALIC or REGULAR
  put_u16(t, 68, 800);
  put_u16(t, 74, 800);
  put_u16(t, 76, 200);
  return t;
}

// Records keep the order given, which lets tests depend on table order. A string's offset counts
// from the start of the storage, which follows the 6-byte header and 12 bytes a record: at 54 for
// four names.
std::string name_table(const std::vector<NameEntry>& names) {
  std::string records;
  std::string storage;
  for (const NameEntry& n : names) {
    u16(records, n.platform_id);
    u16(records, n.encoding_id);
    u16(records, n.language_id);
    u16(records, n.name_id);
    u16(records, static_cast<std::uint32_t>(n.bytes.size()));
    u16(records, static_cast<std::uint32_t>(storage.size()));
    storage += n.bytes;
  }
  std::string t;
  u16(t, 0);
  u16(t, static_cast<std::uint32_t>(names.size()));
  u16(t, static_cast<std::uint32_t>(6 + records.size()));
  return t + records + storage;
}

}  // namespace

// Overwrites in place without a bounds check: both bytes must already exist.
void put_u16(std::string& data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<char>(value >> 8);
  data[at + 1] = static_cast<char>(value & 0xFF);
}

void put_u32(std::string& data, std::size_t at, std::uint32_t value) {
  put_u16(data, at, static_cast<std::uint16_t>(value >> 16));
  put_u16(data, at + 2, static_cast<std::uint16_t>(value & 0xFFFF));
}

NameEntry windows_name(std::uint16_t name_id, const std::string& text, std::uint16_t language_id) {
  return {3, 1, language_id, name_id, utf16be(text)};
}

NameEntry mac_name(std::uint16_t name_id, const std::string& bytes, std::uint16_t encoding_id, std::uint16_t language_id) {
  return {1, encoding_id, language_id, name_id, bytes};
}

// "Kelvo Sans" with "Bold" gives the full name "Kelvo Sans Bold" and the PostScript name
// "KelvoSans-Bold". For "Regular" the full name is the family alone.
FontRecipe family_font(const std::string& family, const std::string& style, std::uint16_t weight, bool italic) {
  std::string postscript = family + "-" + style;
  std::erase(postscript, ' ');
  FontRecipe recipe;
  recipe.names = {windows_name(1, family), windows_name(2, style),
                windows_name(4, style == "Regular" ? family : family + " " + style), windows_name(6, postscript)};
  recipe.weight_class = weight;
  recipe.italic = italic;
  return recipe;
}

std::string build_font(const FontRecipe& recipe, std::uint32_t base) {
  std::map<std::string, std::string> tables;  // sorted by tag, as the directory wants
  tables["head"] = head_table();
  tables["hhea"] = hhea_table();
  tables["maxp"] = maxp_table();
  // One metric, as hhea says: advance 0x01F4 = 500, bearing 0. The length is passed because the
  // bytes contain zeros.
  tables["hmtx"] = std::string("\x01\xF4\x00\x00", 4);
  // Two short offsets, both 0, make the single glyph empty.
  tables["loca"] = std::string(4, '\0');
  tables["glyf"] = std::string(4, '\0');
  if (recipe.name_table) tables["name"] = name_table(recipe.names);
  if (recipe.weight_class) tables["OS/2"] = os2_table(*recipe.weight_class, recipe.italic);

  const auto count = static_cast<std::uint32_t>(tables.size());
  std::string out;
  u32(out, 0x00010000);
  u16(out, count);
  u16(out, 128); u16(out, 3); u16(out, count * 16 - 128);  // searchRange etc.
  // The first table follows the 12-byte header and the 16-byte records: at 140 for eight tables
  // and base 0.
  std::uint32_t offset = base + 12 + 16 * count;
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    u32(out, 0);  // checksum, not checked by readers
    u32(out, offset);
    u32(out, static_cast<std::uint32_t>(data.size()));
    std::string padded = data;
    // Tables start on multiples of four, so a 54-byte head takes 56, while the directory keeps the
    // true length.
    padded.resize((data.size() + 3) / 4 * 4, '\0');
    body += padded;
    offset += static_cast<std::uint32_t>(padded.size());
  }
  return out + body;
}

std::string build_collection(const std::vector<FontRecipe>& faces, std::uint32_t claimed,
                             const std::vector<std::size_t>& face_of_offset) {
  std::string header;
  header += "ttcf";
  u32(header, 0x00010000);
  u32(header, claimed);
  // Sized by the offsets really written, not by the claimed count. With a larger claim, a reader
  // that goes on through the offsets runs into the first font's bytes.
  const std::uint32_t header_size = static_cast<std::uint32_t>(12 + 4 * face_of_offset.size());
  std::vector<std::uint32_t> starts;
  std::string fonts;
  for (const FontRecipe& face : faces) {
    starts.push_back(header_size + static_cast<std::uint32_t>(fonts.size()));
    fonts += build_font(face, starts.back());
  }
  // Several offsets may name one face, whose bytes are stored once. Each index must be below
  // faces.size().
  for (std::size_t face : face_of_offset) u32(header, starts[face]);
  return header + fonts;
}

std::vector<TableLocation> tables_of(const std::string& font) {
  auto get16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>((static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]));
  };
  auto get32 = [&](std::size_t at) { return (get16(at) << 16) | get16(at + 2); };
  std::vector<TableLocation> out;
  const std::uint32_t count = get16(4);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The record's position is kept so that a test can patch its fields: the offset is at record +
    // 8, the length at record + 12.
    const std::size_t record = 12 + 16 * i;
    out.push_back({font.substr(record, 4), record, get32(record + 8), get32(record + 12)});
  }
  return out;
}

}  // namespace kelvo::fonts::testing
