/*
 * Boils a face's name records down to one family record. The FreeType overload of names_of decodes
 * each record, reads the style from the OS/2 table and passes both to the overload on plain
 * vectors, which needs no open face. That one picks a family by name ID, cleans it, and derives
 * the key, the label and the local names from it. Nothing is kept between calls.
 */
#include "fonts/font_names.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>

#include "common/ascii_text.h"
#include "common/hashing.h"
#include "fonts/name_text.h"

namespace kelvo::fonts {
namespace {

// Only US English (0x409) counts on the Windows platform; a British record (0x809) can still win
// as the fallback of choose_name.
bool is_english(const NameRecord& record) {
  return (record.platform_id == 1 && record.language_id == 0) || (record.platform_id == 3 && record.language_id == 0x409);
}

// The text for one name ID: the first English record that decodes, else the
// last record that decodes.
std::optional<std::string> choose_name(const std::vector<NameRecord>& names, int name_id) {
  // Each decodable record overwrites the one before, so a French record followed by a German one,
  // with no English, yields the German text.
  std::optional<std::string> fallback;
  for (const NameRecord& record : names) {
    if (record.name_id != name_id || !record.text) continue;
    if (is_english(record)) return record.text;
    fallback = record.text;
  }
  return fallback;
}

// Windows language IDs for Chinese in mainland China, Taiwan, Hong Kong and Singapore, in that
// order.
bool is_chinese_language(int language_id) {
  return language_id == 2052 || language_id == 1028 || language_id == 3076 || language_id == 4100;
}

// The Chinese family name when the font has one, else the family.
std::string label_of(const std::vector<NameRecord>& names, const std::string& family) {
  for (int name_id : {16, 1}) {
    const auto found = std::find_if(names.begin(), names.end(), [&](const NameRecord& record) {
      return record.name_id == name_id && record.platform_id == 3 && is_chinese_language(record.language_id);
    });
    // ID 1 is tried only when ID 16 has no Chinese record at all. The first such record settles
    // the label, even if its text is missing or cleans to nothing.
    if (found == names.end()) continue;
    if (!found->text) return family;
    std::string label = safe_name(*found->text);
    return label.empty() ? family : label;
  }
  return family;
}

// Family and style names joined, "Regular" left out; else name ID 4 or 6.
std::optional<std::string> full_name_of(const std::vector<NameRecord>& names) {
  // A pair counts only when both halves decode, so a family is not joined to a style of another
  // naming level. IDs 16 "Noto Sans" and 17 "Light" give "Noto Sans Light"; without 17 the pair 1
  // and 2 is tried.
  for (auto [family_id, style_id] : {std::pair{21, 22}, std::pair{16, 17}, std::pair{1, 2}}) {
    const auto family = choose_name(names, family_id);
    const auto style = choose_name(names, style_id);
    if (!family || !style) continue;
    if (lower_ascii(*style) == "regular") return family;
    return *family + " " + *style;
  }
  if (auto full = choose_name(names, 4)) return full;
  return choose_name(names, 6);
}

}  // namespace

// Folding first gives "Arial" and "ARIAL" the same key.
std::string family_key(const std::string& family) { return "system_" + sha256_hex(fold_case(family)).substr(0, 20); }

Json FontRecord::to_json() const {
  return Json{{"key", key}, {"family", family}, {"label", label}, {"localNames", local_names}};
}

std::optional<FontRecord> names_of(const std::vector<NameRecord>& names, const FaceStyle& style) {
  if (names.empty()) return std::nullopt;
  std::optional<std::string> chosen;
  for (int name_id : {21, 16, 1}) {
    if ((chosen = choose_name(names, name_id))) break;
  }
  if (!chosen) return std::nullopt;
  FontRecord record;
  record.family = safe_name(*chosen);
  // Windows puts "@" before the vertical-writing variant of a family, and macOS begins the names
  // of its hidden interface fonts with ".".
  if (record.family.empty() || record.family[0] == '@' || record.family[0] == '.') return std::nullopt;
  record.key = family_key(record.family);
  record.label = label_of(names, record.family);
  const std::optional<std::string> postscript = choose_name(names, 6);
  // Order is kept and repeats are dropped: full name "Arial", PostScript name "ArialMT" and family
  // "Arial" give "Arial", "ArialMT".
  for (const auto& candidate : {full_name_of(names), postscript, std::optional<std::string>(record.family)}) {
    if (!candidate) continue;
    std::string cleaned = safe_name(*candidate);
    if (!cleaned.empty() && std::find(record.local_names.begin(), record.local_names.end(), cleaned) == record.local_names.end()) {
      record.local_names.push_back(std::move(cleaned));
    }
  }
  // Lower is better. An upright 700 scores 300 and an italic 400 scores 1000, so even an upright
  // 900, at 500, beats the italic.
  record.regular_rank = std::abs(style.weight_class - 400) + (style.italic ? 1000 : 0);
  return record;
}

std::optional<FontRecord> names_of(FT_Face face) {
  std::vector<NameRecord> names;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  names.reserve(count);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    NameRecord record{name.platform_id, name.encoding_id, name.language_id, name.name_id, std::nullopt};
    // A null pointer with a length above zero leaves the text unset, but the record stays in the
    // list. The bytes belong to the face and have no terminator, hence the explicit length.
    if (name.string != nullptr || name.string_len == 0) {
      record.text = decode_name(name.platform_id, name.encoding_id,
                                std::string_view(reinterpret_cast<const char*>(name.string), name.string_len));
    }
    names.push_back(std::move(record));
  }
  FaceStyle style;
  // The table is owned by the face and must not be freed. Bit 0 of fsSelection marks italic.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 != nullptr) {
    style.weight_class = os2->usWeightClass;
    style.italic = (os2->fsSelection & 1) != 0;
  }
  return names_of(names, style);
}

}  // namespace kelvo::fonts
