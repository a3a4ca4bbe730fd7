// Small readers of the library's JSON records.
#pragma once

#include <array>
#include <cmath>
#include <string>

#include "common/json.h"
#include "common/json_members.h"
#include "media/audio_fingerprint.h"
#include "media/media_identity.h"

namespace kelvo::library {

inline bool is_media_id_value(const Json& value) {
  return value.is_string() && media::is_media_id(value.get_ref<const std::string&>());
}

// A JSON number that is not a boolean.
inline bool is_number(const Json& value) { return value.is_number(); }

// Number of cues of a result (0 when `segments` is not an array).
inline std::int64_t cue_count(const Json& result) {
  const Json* segments = member(result, "segments");
  return segments && segments->is_array() ? static_cast<std::int64_t>(segments->size()) : 0;
}

// A result that is still being recognised.
inline bool is_preview(const Json& result) {
  return is_true(result, "recognitionPreview") || is_false(result, "complete");
}

inline bool has_valid_fingerprint(const Json& version) {
  const Json* fingerprint = member(version, "audioFingerprint");
  return fingerprint && media::valid_audio_fingerprint(*fingerprint);
}

// The members of a media registration that a library entry stores.
inline constexpr std::array<const char*, 8> kRegistrationFields = {"id", "pathKey", "path", "size",
                                                                   "modifiedNs", "legacyIds", "url", "name"};

inline void overwrite_registration_fields(Json& entry, const Json& registration) {
  for (const char* field : kRegistrationFields) {
    if (registration.contains(field)) entry[field] = registration[field];
  }
}

double wall_clock_seconds();

}  // namespace kelvo::library
