// The version book: every audio version of a song file the library has
// met, with its fingerprint once scanned, so that lyrics follow a song
// across re-tagged versions.
#include <algorithm>
#include <string_view>

#include "common/ascii_text.h"
#include "library/library_json.h"
#include "library/song_library.h"
#include "media/audio_fingerprint.h"

namespace kelvo::library {
namespace {

// The extension of the path's file name, as std::filesystem::path gives
// it, without building a path (start-up asks this twice per song): from the
// last dot of the name, unless the name starts with it or is "..".
std::string_view file_extension(std::string_view path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

}  // namespace

// Requires: mutex_ held
const AudioVersion* SongLibrary::remember_version(const Json& info, const Json* record) {
  std::optional<Json> version = media::media_version(info);
  if (!version) return nullptr;
  return remember_valid_version(AudioVersion::of(*version), &info, record);
}

// Requires: mutex_ held
const AudioVersion* SongLibrary::remember_identity(const media::MediaIdentity& identity, const Json* record) {
  // Most lookups meet the version as it is remembered already: then only
  // its fingerprint can change.
  const AudioVersion* known = find_version(identity.id);
  if (known && known->path == identity.path && known->path_key == identity.path_key && known->size == identity.size &&
      known->modified_ns == identity.modified_ns && (!known->has_fingerprint() || known->has_valid_fingerprint()) &&
      fingerprint_kept_for(known->path)) {
    const Json* offered = offered_fingerprint(*known, nullptr, record);
    if (offered == nullptr || *offered == known->fingerprint()) return known;
    AudioVersion changed = *known;
    changed.set_fingerprint(*offered);
    return put_version(std::move(changed));
  }
  // A fresh identity is a valid version by construction.
  return remember_valid_version(AudioVersion::of(identity), nullptr, record);
}

bool SongLibrary::fingerprint_kept_for(const std::string& path) {
  const std::string suffix = lower_ascii(file_extension(path));
  const auto& allowed = media::AUDIO_FINGERPRINT_EXTENSIONS;
  return std::find(allowed.begin(), allowed.end(), suffix) != allowed.end();
}

const Json* SongLibrary::offered_fingerprint(const AudioVersion& version, const Json* info, const Json* record) {
  const Json* offered = nullptr;
  if (record != nullptr && record->is_object() && record->contains("audioFingerprint")) {
    offered = &(*record)["audioFingerprint"];
  } else if (const Json* own = info ? member(*info, "audioFingerprint") : nullptr) {
    offered = own;
  }
  // Whether the offered fingerprint belongs to this version. The record's
  // audioVersion, validated, equals this valid version exactly when its
  // five fields are these five fields: no path query is needed.
  if (offered == nullptr || !media::valid_audio_fingerprint(*offered)) return nullptr;
  if (record != nullptr) {
    const Json* stored_version = member(*record, "audioVersion");
    if (!stored_version || !stored_version->is_object() || !version.same_five_fields(*stored_version)) return nullptr;
  }
  return offered;
}

// Requires: mutex_ held
const AudioVersion* SongLibrary::remember_valid_version(AudioVersion version, const Json* info, const Json* record) {
  if (!fingerprint_kept_for(version.path)) return nullptr;
  const AudioVersion* known = find_version(version.id);
  if (const Json* offered = offered_fingerprint(version, info, record)) {
    version.set_fingerprint(*offered);
  } else if (known && known->has_valid_fingerprint()) {
    version.set_fingerprint(known->fingerprint());
  }
  return put_version(std::move(version));
}

// Requires: mutex_ held
const AudioVersion* SongLibrary::find_version(std::string_view id) const {
  const std::shared_ptr<const AudioVersion>* found = audio_versions_.find(id);
  return found ? found->get() : nullptr;
}

// Requires: mutex_ held
const AudioVersion* SongLibrary::put_version(AudioVersion version) {
  const std::string id = version.id;
  return audio_versions_.put(id, std::make_shared<const AudioVersion>(std::move(version))).get();
}

}  // namespace kelvo::library
