#include "media/media_identity.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "common/hashing.h"
#include "common/parallel_for.h"
#include "media/file_query_memo.h"
#include "media/path_platform.h"

namespace kelvo::media {
namespace {

constexpr std::size_t kMediaIdLength = 32;

std::string first_32_hex(std::string_view text) { return sha256_hex(text).substr(0, kMediaIdLength); }

std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), platform::separator(), '/');
  return text;
}

// An exact signed 64-bit JSON integer (booleans and fractions are not).
std::optional<std::int64_t> exact_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

bool is_media_id(std::string_view text) {
  return text.size() == kMediaIdLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string resolved_path(const std::string& path) {
  FileQueryMemo* memo = FileQueryMemo::active();
  if (memo == nullptr) return platform::resolve(path);
  if (const std::string* known = memo->resolved(path)) return *known;
  std::string resolved = platform::resolve(path);
  memo->remember_resolved(path, resolved);
  return resolved;
}

std::string normalized_path(const std::string& path) { return platform::key_of_resolved(resolved_path(path)); }

std::string identity_hash(std::string_view path_key, std::int64_t size, std::int64_t modified_ns) {
  std::string text(path_key);
  text += '\0';
  text += std::to_string(size);
  text += '\0';
  text += std::to_string(modified_ns);
  return first_32_hex(text);
}

std::string legacy_hash(std::string_view path_form, std::int64_t size, std::int64_t modified_ns) {
  std::string text(path_form);
  text += std::to_string(size);
  text += std::to_string(modified_ns);
  return first_32_hex(text);
}

Json MediaIdentity::to_json() const {
  Json record = version();
  record.get_ref<Json::object_t&>().emplace("legacyIds", legacy_ids);
  return record;
}

// Member by member: a braced list would build a two-element array for each
// member first, and start-up makes one of these for every song. The room
// taken covers the members a registration adds, as growing the object
// copies every member made so far (its keys are const).
Json MediaIdentity::version() const {
  Json record(Json::value_t::object);
  Json::object_t& members = record.get_ref<Json::object_t&>();
  members.reserve(8);
  members.emplace("id", id);
  members.emplace("path", path);
  members.emplace("pathKey", path_key);
  members.emplace("size", size);
  members.emplace("modifiedNs", modified_ns);
  return record;
}

namespace {

// The identity of `path`, whose resolved path is `resolved` (and the
// stamp of that file, when it was queried already).
MediaIdentity identity_at(const std::string& path, std::string resolved,
                          const std::optional<platform::FileStamp>& queried = std::nullopt) {
  MediaIdentity identity;
  identity.path = std::move(resolved);
  const platform::FileStamp stamp = queried ? *queried : platform::query_file(identity.path);
  identity.regular_file = stamp.regular_file;
  identity.size = stamp.size;
  identity.modified_ns = stamp.modified_ns;
  identity.path_key = platform::key_of_resolved(identity.path);
  identity.id = identity_hash(identity.path_key, identity.size, identity.modified_ns);

  // Older cache records and checkpoints are stored under these.
  std::vector<std::string> forms = {path, platform::lexical_cleanup(path), identity.path,
                                    with_forward_slashes(identity.path), identity.path_key};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (std::find(forms.begin(), forms.begin() + static_cast<std::ptrdiff_t>(i), forms[i]) !=
        forms.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    std::string id = legacy_hash(forms[i], identity.size, identity.modified_ns);
    if (std::find(identity.legacy_ids.begin(), identity.legacy_ids.end(), id) == identity.legacy_ids.end()) {
      identity.legacy_ids.push_back(std::move(id));
    }
  }
  std::sort(identity.legacy_ids.begin(), identity.legacy_ids.end());
  return identity;
}

MediaIdentity fresh_identity(const std::string& path) { return identity_at(path, resolved_path(path)); }

}  // namespace

MediaIdentity media_identity(const std::string& path) {
  std::optional<MediaIdentity> fresh;
  const MediaIdentity& identity = media_identity(path, fresh);
  return fresh ? std::move(*fresh) : identity;
}

const MediaIdentity& media_identity(const std::string& path, std::optional<MediaIdentity>& fresh) {
  FileQueryMemo* memo = FileQueryMemo::active();
  if (memo == nullptr) return fresh.emplace(fresh_identity(path));
  if (const MediaIdentity* known = memo->identity(path)) return *known;
  fresh.emplace(fresh_identity(path));
  memo->remember_identity(path, *fresh);
  return *fresh;
}

void prefetch_identities(const std::vector<std::string>& paths) {
  FileQueryMemo* memo = FileQueryMemo::active();
  if (memo == nullptr) return;
  // What resolved_path(path) and then media_identity(resolved) look up in
  // turn, found without the memo (it belongs to this thread). Failures are
  // left for the asker to meet again, as the memo never keeps them.
  // Paths the memo knows already are not looked at again.
  // The memo is only read while the paths are checked, on every thread.
  std::vector<char> known(paths.size());
  parallel_for(paths.size(), [memo, &paths, &known](std::size_t i) {
    const std::string* resolved = memo->resolved(paths[i]);
    known[i] = resolved != nullptr && memo->identity(*resolved) != nullptr;
  });
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!known[i]) unknown.push_back(paths[i]);
  }
  struct Found {
    std::optional<std::string> resolved;        // resolved_path(path)
    std::optional<std::string> resolved_again;  // resolved_path(resolved)
    std::optional<MediaIdentity> identity;      // media_identity(resolved)
  };
  // Songs share few folders: each folder is resolved once, and then each
  // file needs one query of its own (platform::resolve_in_resolved_folder).
  std::unordered_map<std::string, std::optional<std::string>> folders;
  std::vector<const std::optional<std::string>*> folder_of(unknown.size());
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    const std::size_t slash = unknown[i].rfind('/');
    if (slash == std::string::npos) continue;
    auto [folder, added] = folders.try_emplace(slash == 0 ? "/" : unknown[i].substr(0, slash));
    if (added) {
      try {
        folder->second = platform::resolve(folder->first);
      } catch (...) {
      }
    }
    folder_of[i] = &folder->second;
  }
  // In batches, so that only one batch of answers waits outside the memo.
  constexpr std::size_t kBatch = 4096;
  std::vector<Found> found;
  for (std::size_t first = 0; first < unknown.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, unknown.size() - first);
    found.assign(count, Found{});
    parallel_for(count, [&unknown, &found, &folder_of, first](std::size_t i) {
      const std::string& path = unknown[first + i];
      Found& answer = found[i];
      try {
        const std::optional<std::string>* folder = folder_of[first + i];
        if (folder && *folder) {
          if (auto quick = platform::resolve_in_resolved_folder(path, **folder); quick && quick->path == path) {
            answer.resolved = path;
            answer.resolved_again = path;
            answer.identity = identity_at(path, path, quick->stamp);
            return;
          }
        }
        answer.resolved = platform::resolve(path);
        // A path that is its own resolution resolves to itself again.
        answer.resolved_again = *answer.resolved == path ? *answer.resolved : platform::resolve(*answer.resolved);
        answer.identity = identity_at(*answer.resolved, *answer.resolved_again);
      } catch (...) {
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      Found& answer = found[i];
      // The identity, remembered under the resolved path, answers for that
      // path's resolution too.
      if (answer.resolved && *answer.resolved != unknown[first + i]) {
        memo->remember_resolved(unknown[first + i], *answer.resolved);
      }
      if (answer.identity) {
        memo->remember_identity(std::move(*answer.resolved), std::move(*answer.identity));
      } else if (answer.resolved_again) {
        memo->remember_resolved(*answer.resolved, *answer.resolved_again);
      } else if (answer.resolved && *answer.resolved == unknown[first + i]) {
        memo->remember_resolved(unknown[first + i], *answer.resolved);
      }
    }
  }
}

std::optional<Json> media_version(const Json& value) {
  try {
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto path = value.find("path");
    auto path_key = value.find("pathKey");
    auto size = value.find("size");
    auto modified = value.find("modifiedNs");
    if (id == value.end() || path == value.end() || path_key == value.end() || size == value.end() ||
        modified == value.end()) {
      return std::nullopt;
    }
    if (!path->is_string() || !id->is_string() || !is_media_id(id->get_ref<const std::string&>())) return std::nullopt;
    std::optional<std::int64_t> size_value = exact_integer(*size);
    std::optional<std::int64_t> modified_value = exact_integer(*modified);
    if (!size_value || *size_value < 0 || !modified_value) return std::nullopt;
    const std::string& path_text = path->get_ref<const std::string&>();
    if (!platform::is_absolute(path_text)) return std::nullopt;
    if (!path_key->is_string()) return std::nullopt;
    const std::string key = normalized_path(path_text);
    if (path_key->get_ref<const std::string&>() != key) return std::nullopt;
    if (id->get_ref<const std::string&>() != identity_hash(key, *size_value, *modified_value)) return std::nullopt;
    return Json{{"id", *id}, {"path", path_text}, {"pathKey", key}, {"size", *size_value},
                {"modifiedNs", *modified_value}};
  } catch (...) {
    return std::nullopt;
  }
}

bool remembered_version(std::string_view id, const std::string& path, std::string_view path_key, std::int64_t size,
                        std::int64_t modified_ns) {
  const FileQueryMemo* memo = FileQueryMemo::active();
  if (memo == nullptr || !platform::is_absolute(path)) return false;
  const std::string* resolved = memo->resolved(path);
  const MediaIdentity* identity = resolved ? memo->identity(*resolved) : nullptr;
  // The identity's key is the key of `path` when its own path is the
  // resolution the memo gives for `path`; its id is the hash of its fields.
  return identity != nullptr && identity->path == *resolved && identity->id == id && identity->path_key == path_key &&
         identity->size == size && identity->modified_ns == modified_ns;
}

}  // namespace kelvo::media
