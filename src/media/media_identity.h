// The identity of one version of a media file: the MediaId computed from
// the file's path key, size and modification time, its legacy ids, and the
// validation of stored versions.
//
// Stored identities of earlier installations must keep matching, so the
// hashed texts below are fixed byte for byte, and `size`/`modifiedNs` are
// carried as exact signed 64-bit integers everywhere (nanosecond times are
// about 1.7e18, beyond the exact range of doubles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelvo::media {

// The pattern of a MediaId, matched against the whole string.
inline constexpr const char* MEDIA_ID = "[a-f0-9]{32}";

// True when `text` is exactly 32 characters of 0-9 and a-f.
bool is_media_id(std::string_view text);

// The path key: the path made absolute, links followed, normalised
// lexically, and on Windows with "\" separators and lower-cased by the
// invariant locale. Needs no existing file. Throws std::runtime_error (or
// std::filesystem::filesystem_error) when the path cannot be resolved, and
// for a path holding a NUL byte.
std::string normalized_path(const std::string& path);

// The resolved path: absolute against the current folder, every link
// followed (components that do not exist stay as written), normalised
// lexically, in the platform's native form and letter case. Throws like
// normalized_path.
std::string resolved_path(const std::string& path);

// The MediaId of a version: the first 32 hex digits of SHA-256 over
// path key, NUL, size, NUL, modification time (decimal integers).
std::string identity_hash(std::string_view path_key, std::int64_t size, std::int64_t modified_ns);

// An id of the older naming scheme: SHA-256 over the path form directly
// followed by size and time, no separators.
std::string legacy_hash(std::string_view path_form, std::int64_t size, std::int64_t modified_ns);

struct MediaIdentity {
  std::string id;
  std::string path;      // resolved absolute path, native form
  std::string path_key;  // normalized_path(path)
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::vector<std::string> legacy_ids;  // 1 to 5 distinct ids, ascending
  bool regular_file = false;            // the path names a regular file (links followed)

  // The media identity record: id, path, pathKey, size, modifiedNs, legacyIds.
  Json to_json() const;
  // The five-field Media version: id, path, pathKey, size, modifiedNs.
  Json version() const;
};

// Queries the file's metadata (following links) and computes its identity.
// Nothing is cached (unless a FileQueryMemo is active on the thread): every
// call queries the file again. Throws
// std::system_error carrying the system's message when the file cannot be
// queried (missing, no access).
MediaIdentity media_identity(const std::string& path);
// The same identity, read in place from the thread's FileQueryMemo when it
// knows `path` (then `fresh` stays empty), or else queried into `fresh`.
const MediaIdentity& media_identity(const std::string& path, std::optional<MediaIdentity>& fresh);

// For a pass under a FileQueryMemo over many files: looks up, spread over
// the machine's cores, what resolved_path(path) and then
// media_identity(resolved_path(path)) would for every path, and leaves the
// answers in the thread's memo, so that those calls then cost no system
// call. Does nothing without an active memo. Never throws.
void prefetch_identities(const std::vector<std::string>& paths);

// The validated five fields of a stored Media version, or nullopt when any
// field is missing, mistyped or tampered with. Never throws, never opens
// the file: a version stays valid after the file changes or is deleted;
// only a change in what its path resolves to invalidates it.
std::optional<Json> media_version(const Json& value);

// Whether a stored Media version with these five fields is valid by what
// the thread's FileQueryMemo knows, with no file asked and nothing hashed:
// `path` is absolute and the memo's identity of it has exactly this id,
// path key, size and time, so media_version would accept the version.
// false decides nothing: media_version does.
bool remembered_version(std::string_view id, const std::string& path, std::string_view path_key, std::int64_t size,
                        std::int64_t modified_ns);

}  // namespace kelvo::media
