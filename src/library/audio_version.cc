/*
 * Holds a song file's remembered identity as plain fields and its audio fingerprint as serialized
 * text, and turns both into JSON and back. set_fingerprint changes the text and the validity flag
 * together, so the two always describe the same value. fingerprint() parses the text again on each
 * call, whereas write() passes it on unparsed, which makes write() the cheaper way to store a
 * version that to_json() would build as an object.
 */
#include "library/audio_version.h"

#include <limits>
#include <utility>

#include "common/json_reader.h"

#include "common/json_members.h"
#include "media/audio_fingerprint.h"

namespace kelvo::library {
namespace {

bool same_text(const Json& stored, std::string_view name, const std::string& expected) {
  const Json* value = member(stored, name);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// An unsigned number is compared as unsigned because reading it as int64 could wrap: a stored
// 18446744073709551615 would become -1 and match an expected -1.
bool same_integer(const Json& stored, std::string_view name, std::int64_t expected) {
  const Json* value = member(stored, name);
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) {
    return expected >= 0 && value->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  }
  return value->is_number_integer() && value->get<std::int64_t>() == expected;
}

}  // namespace

AudioVersion::AudioVersion(std::string id, std::string path, std::string path_key, std::int64_t size,
                           std::int64_t modified_ns)
    : id(std::move(id)), path(std::move(path)), path_key(std::move(path_key)), size(size), modified_ns(modified_ns) {}

// A wrong member type throws here. A fingerprint in `version` is not taken over; the caller has to
// set it.
AudioVersion AudioVersion::of(const Json& version) {
  AudioVersion made;
  made.id = version["id"].get<std::string>();
  made.path = version["path"].get<std::string>();
  made.path_key = version["pathKey"].get<std::string>();
  made.size = version["size"].get<std::int64_t>();
  made.modified_ns = version["modifiedNs"].get<std::int64_t>();
  return made;
}

AudioVersion AudioVersion::of(const media::MediaIdentity& identity) {
  return AudioVersion(identity.id, identity.path, identity.path_key, identity.size, identity.modified_ns);
}

Json AudioVersion::fingerprint() const {
  return fingerprint_text_.empty() ? Json(nullptr) : parse_json(fingerprint_text_);
}

// An invalid fingerprint keeps its text and only clears the flag, so has_fingerprint() can be true
// while has_valid_fingerprint() is false. Null must become empty text: serialized, it would be
// "null" and count as known.
void AudioVersion::set_fingerprint(const Json& fingerprint) {
  fingerprint_text_ = fingerprint.is_null() ? std::string() : json_text(fingerprint, JsonStyle::kPersisted);
  fingerprint_text_.shrink_to_fit();
  fingerprint_valid_ = media::valid_audio_fingerprint(fingerprint);
}

Json AudioVersion::version() const {
  return Json{{"id", id}, {"path", path}, {"pathKey", path_key}, {"size", size}, {"modifiedNs", modified_ns}};
}

Json AudioVersion::to_json() const {
  Json stored = version();
  if (has_fingerprint()) stored["audioFingerprint"] = fingerprint();
  return stored;
}

void AudioVersion::write(JsonTextWriter& writer) const {
  writer.begin_object();
  writer.key("id");
  writer.text_value(id);
  writer.key("path");
  writer.text_value(path);
  writer.key("pathKey");
  writer.text_value(path_key);
  writer.key("size");
  writer.integer_value(size);
  writer.key("modifiedNs");
  writer.integer_value(modified_ns);
  if (has_fingerprint()) {
    writer.key("audioFingerprint");
    writer.persisted_value(fingerprint_text_);
  }
  writer.end_object();
}

bool AudioVersion::same_five_fields(const Json& stored) const {
  return same_text(stored, "id", id) && same_text(stored, "path", path) && same_text(stored, "pathKey", path_key) &&
         same_integer(stored, "size", size) && same_integer(stored, "modifiedNs", modified_ns);
}

}  // namespace kelvo::library
