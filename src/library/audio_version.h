// A version of a song file the library remembers for lyric reuse: the five
// fields of its Media version and, once its audio is scanned, its audio
// fingerprint. Kept as fields rather than as a JSON object, and the
// fingerprint as its text, as the library remembers one per song: as
// objects, the fingerprints of a large library took four times the room,
// in many small pieces.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/json_text.h"
#include "media/media_identity.h"

namespace kelvo::library {

struct AudioVersion {
  std::string id;
  std::string path;
  std::string path_key;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  AudioVersion() = default;
  AudioVersion(std::string id, std::string path, std::string path_key, std::int64_t size, std::int64_t modified_ns);

  // From a valid Media version (media::media_version's answer, or any record
  // that holds those five fields with their exact types).
  static AudioVersion of(const Json& version);
  static AudioVersion of(const media::MediaIdentity& identity);

  // The fingerprint as stored, valid or not; null until known.
  Json fingerprint() const;
  bool has_fingerprint() const { return !fingerprint_text_.empty(); }
  bool has_valid_fingerprint() const { return fingerprint_valid_; }
  // Null forgets it.
  void set_fingerprint(const Json& fingerprint);
  // The five-field Media version.
  Json version() const;
  // As stored: the Media version, then "audioFingerprint" once known.
  Json to_json() const;
  void write(JsonTextWriter& writer) const;
  // Whether `stored` (a record's audioVersion) holds exactly these five
  // fields: integers compare exactly, a number with a fraction never equals.
  bool same_five_fields(const Json& stored) const;

 private:
  std::string fingerprint_text_;  // in the persisted style; empty until known
  bool fingerprint_valid_ = false;
};

}  // namespace kelvo::library
