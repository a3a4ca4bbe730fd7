#include "library/song_library.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/ascii_text.h"
#include "common/json_text.h"
#include "common/whole_file.h"
#include "library/library_file.h"
#include "library/library_json.h"
#include "library/library_suffixes.h"
#include "lyrics/cache_record.h"
#include "media/audio_fingerprint.h"
#include "media/file_query_memo.h"
#include "common/path_text.h"

namespace kelvo::library {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kTooManyPaths = "一次最多导入 5000 个音频文件。";
constexpr const char* kNotAudio = "请选择音频文件。";
// The stored library file could be neither read nor kept aside.
constexpr const char* kLibraryFileHeld = "曲库文件无法读取，为免覆盖已停止保存曲库。";
constexpr std::array<const char*, 8> kRegistrationFields = {"id", "pathKey", "path", "size",
                                                            "modifiedNs", "legacyIds", "url", "name"};

bool is_terminal(const std::string& status) {
  return status == "complete" || status == "failed" || status == "cancelled";
}


void overwrite_registration_fields(Json& entry, const Json& registration) {
  for (const char* field : kRegistrationFields) {
    if (registration.contains(field)) entry[field] = registration[field];
  }
}

bool same_five_fields(const Json& stored, const Json& version) {
  for (const char* field : {"id", "path", "pathKey", "size", "modifiedNs"}) {
    auto found = stored.find(field);
    if (found == stored.end()) return false;
    const Json& expected = version[field];
    // Integers compare exactly; a number with a fraction is never equal.
    if (found->is_number_float() || *found != expected) return false;
  }
  return true;
}

Json five_fields_of(const Json& record) {
  Json version = Json::object();
  for (const char* field : {"id", "path", "pathKey", "size", "modifiedNs"}) version[field] = record[field];
  return version;
}

std::string path_text(const Json& path) {
  return path.is_string() ? path.get<std::string>() : json_text(path, JsonStyle::kPersisted);
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

SongLibrary::SongLibrary(LibraryCollaborators collaborators) : collaborators_(std::move(collaborators)) {
  load();
  fingerprint_thread_ = std::thread([this] { fingerprint_worker(); });
  queue_thread_ = std::thread([this] { queue_worker(); });
}

SongLibrary::~SongLibrary() {
  {
    Lock lock(mutex_);
    stopping_ = true;
  }
  notify_all();
  if (fingerprint_thread_.joinable()) fingerprint_thread_.join();
  if (queue_thread_.joinable()) queue_thread_.join();
}

void SongLibrary::load() {
  Lock lock(mutex_);
  // Start-up treats the song files as one snapshot: each is resolved and
  // queried once however often the steps below look at it.
  media::FileQueryMemo file_queries;
  try {
    StoredLibrary stored = read_stored_library(collaborators_.file);
    file_writable_ = stored.writable;
    Json data = std::move(stored.data);
    if (const Json* versions = member(data, "audioVersions"); versions && versions->is_array()) {
      for (const Json& item : *versions) {
        std::optional<Json> version = media::media_version(item);
        if (!version) continue;
        if (has_valid_fingerprint(item)) (*version)["audioFingerprint"] = item["audioFingerprint"];
        std::string id = (*version)["id"].get<std::string>();
        audio_versions_.put(id, std::move(*version));
      }
      data.erase("audioVersions");
    }
    if (const Json* aliases = member(data, "aliases"); aliases && aliases->is_object()) {
      for (const auto& [from, to] : aliases->items()) {
        if (media::is_media_id(from) && is_media_id_value(to) && from != to.get<std::string>()) {
          aliases_.put(from, to.get<std::string>());
        }
      }
    }
    if (auto entries = data.find("entries"); entries != data.end() && entries->is_array()) {
      for (Json& item : *entries) load_entry(std::move(item));
    }
  } catch (const std::exception&) {
    // A failure ends loading with what was loaded so far.
  }
  settle_statuses();
  try {
    persist();
  } catch (const std::exception&) {
    // An unwritable data directory does not stop the start.
  }
}

// Requires: mutex_ held
void SongLibrary::load_entry(Json stored) {
  if (!stored.is_object() || !is_media_id_value(stored.value("id", Json())) || !stored.contains("path") ||
      !stored["path"].is_string()) {
    return;
  }
  Json entry = std::move(stored);
  const std::string old_id = entry["id"].get<std::string>();
  entry.erase("jobId");
  std::optional<Json> registration;
  try {
    registration = collaborators_.register_media(entry["path"].get<std::string>());
  } catch (const std::exception&) {
    // File gone or unreadable: the entry keeps its stored identity.
  }
  // The stored version enters audio_versions. When the file still is that
  // version, the fresh registration has just proven its five fields valid.
  if (registration && same_five_fields(entry, *registration)) {
    remember_valid_version(five_fields_of(*registration), entry, nullptr);
  } else {
    _remember_version(entry);
  }
  const std::string status = text_or(entry, "status", "");
  if (status == "queued" || status == "running" || status == "cancelled") entry["status"] = "waiting";
  if (registration) {
    const std::string current = (*registration)["id"].get<std::string>();
    const Json& legacy = (*registration)["legacyIds"];
    const std::string* alias = aliases_.find(old_id);
    const bool same_version = old_id == current ||
                              std::find(legacy.begin(), legacy.end(), Json(old_id)) != legacy.end() ||
                              (alias && *alias == current);
    if (same_version && old_id != current) {
      aliases_.put(old_id, current);
      std::optional<Json> old_record = lyrics::read_record(collaborators_.cache, old_id);
      if (old_record && !lyrics::read_record(collaborators_.cache, current)) {
        try {
          write_record(current, *old_record);
        } catch (const std::exception&) {
        }
      }
    }
    if (!same_version) {
      entry["status"] = "waiting";
      entry["cueCount"] = 0;
      entry.erase("error");
      entry.erase("audioFingerprint");
    }
    overwrite_registration_fields(entry, *registration);
  }

  const std::string id = entry["id"].get<std::string>();
  if (const Json* earlier = entries_.find(id)) {
    const Json* earlier_added = member(*earlier, "addedAt");
    const Json* later_added = member(entry, "addedAt");
    if (earlier_added && later_added && earlier_added->is_number() && later_added->is_number() &&
        earlier_added->get<double>() < later_added->get<double>()) {
      entry["addedAt"] = *earlier_added;
    }
  }
  entries_.put(id, std::move(entry));
}

// Requires: mutex_ held
void SongLibrary::settle_statuses() {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  for (const std::string& id : ids) {
    Json result = cached(id, std::nullopt, /*resolve_audio=*/false);
    Json* entry = entries_.find(id);
    if (entry == nullptr) continue;
    if (!result.is_null()) {
      (*entry)["status"] = "ready";
      (*entry)["cueCount"] = cue_count(result);
      (*entry)["engine"] = text_or(result, "engine", "local");
      entry->erase("error");
    } else if (text_or(*entry, "status", "") == "ready") {
      (*entry)["status"] = "waiting";
      (*entry)["cueCount"] = 0;
    }
  }
}

// Requires: mutex_ held
std::string SongLibrary::library_file_text() const {
  // Written piece by piece: a copy of every entry and version first would
  // cost more than the writing.
  JsonTextWriter writer(JsonStyle::kPersisted);
  writer.begin_object();
  writer.key("version");
  writer.value(3);
  writer.key("aliases");
  writer.begin_object();
  for (const auto& [from, to] : aliases_) {
    writer.key(from);
    writer.value(to);
  }
  writer.end_object();
  writer.key("audioVersions");
  writer.begin_array();
  for (const auto& [id, version] : audio_versions_) writer.value(version);
  writer.end_array();
  writer.key("entries");
  writer.begin_array();
  for (const auto& [id, entry] : entries_) {
    if (entry.contains("jobId")) {
      Json stored = entry;
      stored.erase("jobId");
      writer.value(stored);
    } else {
      writer.value(entry);
    }
  }
  writer.end_array();
  writer.end_object();
  return writer.take();
}

// Requires: mutex_ held
void SongLibrary::persist() {
  if (!file_writable_) throw std::runtime_error(kLibraryFileHeld);
  collaborators_.save_text(collaborators_.file, library_file_text());
}

// Requires: mutex_ held
void SongLibrary::write_record(const std::string& id, const Json& record) {
  collaborators_.save(lyrics::record_file(collaborators_.cache, id), record);
}

// Requires: mutex_ held
Json SongLibrary::_remember_version(const Json& info, const Json* record) {
  std::optional<Json> version = media::media_version(info);
  if (!version) return nullptr;
  return remember_valid_version(std::move(*version), info, record);
}

// Requires: mutex_ held
Json SongLibrary::remember_identity(const media::MediaIdentity& identity, const Json* record) {
  // A fresh identity is a valid version by construction.
  const Json version = identity.version();
  return remember_valid_version(version, version, record);
}

// Requires: mutex_ held
Json SongLibrary::remember_valid_version(Json version, const Json& info, const Json* record) {
  const std::string path = version["path"].get<std::string>();
  const std::string suffix = lower_ascii(utf8_of(path_from_utf8(path).extension()));
  const auto& allowed = media::AUDIO_FINGERPRINT_EXTENSIONS;
  if (std::find(allowed.begin(), allowed.end(), suffix) == allowed.end()) return nullptr;

  const std::string id = version["id"].get<std::string>();
  const Json five_fields = version;
  if (const Json* known = audio_versions_.find(id); known && has_valid_fingerprint(*known)) {
    version["audioFingerprint"] = (*known)["audioFingerprint"];
  }
  const Json* offered = nullptr;
  if (record != nullptr && record->is_object() && record->contains("audioFingerprint")) {
    offered = &(*record)["audioFingerprint"];
  } else if (const Json* own = member(info, "audioFingerprint")) {
    offered = own;
  }
  if (offered && media::valid_audio_fingerprint(*offered)) {
    // The record's audioVersion, validated, equals this valid version exactly
    // when its five fields are these five fields: no path query is needed.
    bool matches = record == nullptr;
    if (!matches) {
      const Json* stored_version = member(*record, "audioVersion");
      matches = stored_version && stored_version->is_object() && same_five_fields(*stored_version, five_fields);
    }
    if (matches) version["audioFingerprint"] = *offered;
  }
  return audio_versions_.put(id, std::move(version));
}

Json SongLibrary::add(const Json& paths) {
  if (!paths.is_array() || paths.size() > kMaxPathsPerRequest) throw std::runtime_error(kTooManyPaths);
  Lock lock(mutex_);
  Json added = Json::array();
  Json errors = Json::array();
  for (const Json& path : paths) {
    try {
      added.push_back(add_path(path));
    } catch (const std::exception& failure) {
      errors.push_back(Json{{"path", path_text(path)}, {"error", failure.what()}});
    }
  }
  persist();
  return Json{{"added", std::move(added)}, {"errors", std::move(errors)}};
}

// Requires: mutex_ held
Json SongLibrary::add_path(const Json& path) {
  if (!path.is_string()) throw std::runtime_error("素材文件不存在，请重新导入");
  Json registration = collaborators_.register_media(path.get<std::string>());
  if (!is_library_file_name(registration["name"].get<std::string>())) throw std::runtime_error(kNotAudio);
  const std::string id = registration["id"].get<std::string>();
  if (Json* entry = entries_.find(id)) {
    overwrite_registration_fields(*entry, registration);
    Json result = cached(id, std::nullopt, /*resolve_audio=*/false);
    entry = entries_.find(id);
    const std::string status = text_or(*entry, "status", "");
    if (!result.is_null() && status != "running" && status != "queued") {
      (*entry)["status"] = "ready";
      (*entry)["cueCount"] = cue_count(result);
      (*entry)["engine"] = text_or(result, "engine", "local");
    }
    return id;
  }
  Json result = cached(id, registration["path"].get<std::string>(), /*resolve_audio=*/false);
  Json entry = Json::object();
  for (const char* field : {"id", "path", "pathKey", "size", "modifiedNs", "legacyIds", "url", "name"}) {
    if (registration.contains(field)) entry[field] = registration[field];
  }
  entry["status"] = result.is_null() ? "waiting" : "ready";
  entry["addedAt"] = wall_clock_seconds();
  entry["cueCount"] = result.is_null() ? 0 : cue_count(result);
  entry["engine"] = result.is_null() ? std::string("local") : text_or(result, "engine", "local");
  entries_.put(id, std::move(entry));
  return id;
}

// Requires: mutex_ held
void SongLibrary::cancel_jobs_of(const std::string& media_id) {
  if (collaborators_.jobs == nullptr) return;
  for (const auto& [job_id, job] : collaborators_.jobs->items()) {
    if (!job) continue;
    const Json record = job->snapshot();
    if (text_or(record, "mediaId", "") == media_id && !is_terminal(text_or(record, "status", ""))) {
      job->cancel = true;
    }
  }
}

Json SongLibrary::remove(const Json& ids) {
  Lock lock(mutex_);
  if (ids.is_array()) {
    for (const Json& id : ids) {
      if (!id.is_string()) continue;
      const std::string current = canonical_id(id.get<std::string>());
      entries_.erase(current);
      cancel_jobs_of(current);
    }
  }
  persist();
  return Json{{"removed", true}};
}

// Requires: mutex_ held
std::optional<Json> SongLibrary::overlaid_entry(const Json& stored) {
  const Json* job_id = member(stored, "jobId");
  if (!job_id || !job_id->is_string() || !collaborators_.jobs) return std::nullopt;
  std::optional<JobPtr> job = collaborators_.jobs->get(job_id->get<std::string>());
  if (!job || !*job) return std::nullopt;
  Json entry = stored;
  const Json record = (*job)->snapshot();
  const std::string status = text_or(record, "status", "");
  auto overlay = [&](const char* name, const Json& fallback) {
    const Json* value = member(record, name);
    entry[name] = value ? *value : fallback;
  };
  if (!is_terminal(status)) {
    entry["status"] = status;
    overlay("progress", 0);
    overlay("message", "等待分析");
    overlay("partialCueCount", 0);
    overlay("processedSeconds", 0);
    overlay("requestedQuality", "balanced");
    overlay("effectiveQuality", "balanced");
  } else {
    overlay("progress", 0);
    overlay("message", "");
  }
  return entry;
}

Json SongLibrary::snapshot() { return parse_json(snapshot_text(JsonStyle::kPersisted)); }

std::string SongLibrary::snapshot_text(JsonStyle style, const JsonMemberFilter* filter) {
  Lock lock(mutex_);
  JsonTextWriter writer(style, filter);
  Json counts = {{"ready", 0}, {"waiting", 0}, {"queued", 0}, {"running", 0}, {"failed", 0}};
  writer.begin_object();
  writer.key("entries");
  writer.begin_array();
  for (const auto& [id, stored] : entries_) {
    // Only songs with a job are copied; the rest are written as stored.
    std::optional<Json> overlaid = overlaid_entry(stored);
    const Json& entry = overlaid ? *overlaid : stored;
    if (auto count = counts.find(text_or(entry, "status", "")); count != counts.end()) {
      *count = count->get<int>() + 1;
    }
    writer.value(entry);
  }
  writer.end_array();
  writer.key("paused");
  writer.value(paused_);
  writer.key("active");
  writer.value(active_ ? Json(*active_) : Json(nullptr));
  writer.key("counts");
  writer.value(counts);
  writer.end_object();
  return writer.take();
}

void SongLibrary::mark_cached(const std::string& id, const Json& result) {
  Lock lock(mutex_);
  const std::string current = canonical_id(id);
  cancel_jobs_of(current);
  Json* entry = entries_.find(current);
  if (entry == nullptr) return;
  (*entry)["status"] = "ready";
  (*entry)["cueCount"] = cue_count(result);
  (*entry)["engine"] = text_or(result, "engine", "manual");
  entry->erase("jobId");
  entry->erase("error");
  persist();
}

}  // namespace kelvo::library
