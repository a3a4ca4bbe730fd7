/*
 * Decides whether the library file's text can be loaded whole, and what to keep when it cannot.
 * Both entry points parse and then ask understood(): understood_library_text() refuses a text that
 * fails, while stored_library_from() has the file kept aside and still hands over any object it
 * could parse.
 */
#include "library/library_file.h"

#include "common/unreadable_file.h"
#include "common/utf.h"
#include "library/library_json.h"

namespace kelvo::library {
namespace {

bool absent_or(const Json& data, const char* name, bool (Json::*is_type)() const noexcept) {
  const Json* value = member(data, name);
  return value == nullptr || (value->*is_type)();
}

bool understood(const Json& data) {
  if (!data.is_object() || !absent_or(data, "aliases", &Json::is_object) ||
      !absent_or(data, "audioVersions", &Json::is_array) || !absent_or(data, "entries", &Json::is_array)) {
    return false;
  }
  if (const Json* entries = member(data, "entries")) {
    for (const Json& item : *entries) {
      // A single entry that cannot be loaded makes the whole file count as not understood.
      if (!loadable_entry(item)) return false;
    }
  }
  return true;
}

}  // namespace

bool loadable_entry(const Json& item) {
  const Json* id = member(item, "id");
  const Json* path = member(item, "path");
  return id != nullptr && is_media_id_value(*id) && path != nullptr && path->is_string();
}

std::optional<Json> understood_library_text(std::string_view text) {
  Json data = parse_json_or_discarded(text);
  if (!understood(data)) return std::nullopt;
  return data;
}

StoredLibrary stored_library_from(const std::filesystem::path& file, std::optional<std::string> text) {
  StoredLibrary stored;
  // One name's bytes that are not UTF-8 would make the reader refuse all.
  const bool mended = text && !is_utf8(*text);
  if (mended) *text = mended_utf8(*text);
  Json data = text ? parse_json_or_discarded(*text) : Json(Json::value_t::discarded);
  // Mended text no longer matches the bytes on disk, so the file is kept aside even if it parses
  // well. Unread text arrives here as discarded data and fails understood().
  if (mended || !understood(data)) stored.writable = keep_unreadable_aside(file).has_value();
  if (data.is_object()) stored.data = std::move(data);
  return stored;
}

}  // namespace kelvo::library
