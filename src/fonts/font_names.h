// The names of one font face, read from its name and OS/2 tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

typedef struct FT_FaceRec_* FT_Face;

namespace kelvo::fonts {

// One record of the name table, its text decoded when it can be.
struct NameRecord {
  int platform_id = 0;
  int encoding_id = 0;
  int language_id = 0;
  int name_id = 0;
  std::optional<std::string> text;  // nothing when it cannot be decoded
};

// A family as the inventory reports it, with the rank that prefers upright
// regular faces: |weight class - 400|, plus 1000 for an italic face.
struct FontRecord {
  std::string key;
  std::string family;
  std::string label;
  std::vector<std::string> local_names;
  int regular_rank = 0;

  Json to_json() const;
};

// The style facts of the OS/2 table; 400 upright without one.
struct FaceStyle {
  int weight_class = 400;
  bool italic = false;
};

// The family record of a face with these names and style, or nothing when
// it has no usable family (no name table, an empty family, or a family
// beginning with "@" or ".").
std::optional<FontRecord> names_of(const std::vector<NameRecord>& names, const FaceStyle& style);

// The same for an open FreeType face.
std::optional<FontRecord> names_of(FT_Face face);

// "system_" and 20 hexadecimal digits of SHA-256 over the case-folded family.
std::string family_key(const std::string& family);

}  // namespace kelvo::fonts
