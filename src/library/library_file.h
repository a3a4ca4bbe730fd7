// Reading the library file at start, without ever losing it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelvo::library {

// The parsed library file when load can take all of it: a JSON object whose
// `aliases` (when present) is an object, `audioVersions` an array and
// `entries` an array of objects that each carry a MediaId `id` and a string
// `path`. nullopt for anything else: load would drop the songs it cannot
// take, and the first write would then destroy them.
std::optional<Json> understood_library_text(std::string_view text);

// An entry load can take: an object with a MediaId `id` and a string `path`.
bool loadable_entry(const Json& item);

struct StoredLibrary {
  // What load takes: the parsed object, understood or not (load drops what
  // it cannot take); empty when the file is missing, unreadable or no object.
  Json data = Json::object();
  // False when the file could not be understood and could not be kept
  // aside either: writing the library file would destroy it.
  bool writable = true;
};

// What load takes of `file`, which is present and whose text was read
// already (nullopt: it could not be read). A file that cannot be read or
// understood is kept aside under a name that says so
// (common/unreadable_file.h) before anything can replace it; what load can
// still take of it is loaded. So is a text that is not UTF-8, read with
// each ill-formed part as U+FFFD (common/utf.h).
StoredLibrary stored_library_from(const std::filesystem::path& file, std::optional<std::string> text);

}  // namespace kelvo::library
