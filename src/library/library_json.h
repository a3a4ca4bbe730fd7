// Small readers of the library's JSON records.
#pragma once

#include <cmath>
#include <string>

#include "common/json.h"
#include "media/audio_fingerprint.h"
#include "media/media_identity.h"

namespace kelvo::library {

inline bool is_media_id_value(const Json& value) {
  return value.is_string() && media::is_media_id(value.get_ref<const std::string&>());
}

// A JSON number that is not a boolean.
inline bool is_number(const Json& value) { return value.is_number(); }

inline const Json* find_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

inline std::string string_member(const Json& object, const char* name, const std::string& fallback) {
  const Json* value = find_member(object, name);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

inline bool is_true(const Json& object, const char* name) {
  const Json* value = find_member(object, name);
  return value && value->is_boolean() && value->get<bool>();
}

inline bool is_false(const Json& object, const char* name) {
  const Json* value = find_member(object, name);
  return value && value->is_boolean() && !value->get<bool>();
}

// Number of cues of a result (0 when `segments` is not an array).
inline std::int64_t cue_count(const Json& result) {
  const Json* segments = find_member(result, "segments");
  return segments && segments->is_array() ? static_cast<std::int64_t>(segments->size()) : 0;
}

// A result that is still being recognised.
inline bool is_preview(const Json& result) {
  return is_true(result, "recognitionPreview") || is_false(result, "complete");
}

inline bool has_valid_fingerprint(const Json& version) {
  const Json* fingerprint = find_member(version, "audioFingerprint");
  return fingerprint && media::valid_audio_fingerprint(*fingerprint);
}

double wall_clock_seconds();

}  // namespace kelvo::library
