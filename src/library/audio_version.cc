/*
 * Converts the remembered version of a song file between its field form, a media identity and
 * JSON, the latter both as a Json value and as text through a writer. The fingerprint starts out
 * null, and both outputs leave its member out until it is set. Matching against a stored record
 * looks at the five version fields alone, so a missing or different fingerprint never makes two
 * versions differ.
 */
#include "library/audio_version.h"

#include <limits>

#include "common/json_members.h"
#include "media/audio_fingerprint.h"

namespace kelvo::library {
namespace {

bool same_text(const Json& stored, std::string_view name, const std::string& expected) {
  const Json* value = member(stored, name);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Unsigned and signed values are each compared in their own type. A stored 18446744073709551615
// read as signed would turn into -1 and match an expected -1; the sign check rules that out.
bool same_integer(const Json& stored, std::string_view name, std::int64_t expected) {
  const Json* value = member(stored, name);
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) {
    return expected >= 0 && value->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  }
  return value->is_number_integer() && value->get<std::int64_t>() == expected;
}

}  // namespace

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
  return AudioVersion{identity.id, identity.path, identity.path_key, identity.size, identity.modified_ns, nullptr};
}

bool AudioVersion::has_valid_fingerprint() const { return media::valid_audio_fingerprint(fingerprint); }

Json AudioVersion::version() const {
  return Json{{"id", id}, {"path", path}, {"pathKey", path_key}, {"size", size}, {"modifiedNs", modified_ns}};
}

Json AudioVersion::to_json() const {
  Json stored = version();
  if (!fingerprint.is_null()) stored["audioFingerprint"] = fingerprint;
  return stored;
}

// Streams the members that to_json() gathers, without building a Json object first. A field added
// to one has to be added to the other.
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
  if (!fingerprint.is_null()) {
    writer.key("audioFingerprint");
    writer.value(fingerprint);
  }
  writer.end_object();
}

bool AudioVersion::same_five_fields(const Json& stored) const {
  return same_text(stored, "id", id) && same_text(stored, "path", path) && same_text(stored, "pathKey", path_key) &&
         same_integer(stored, "size", size) && same_integer(stored, "modifiedNs", modified_ns);
}

}  // namespace kelvo::library
