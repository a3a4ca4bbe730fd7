// Start-up: the library file is read (cut at its songs where it has the
// shape the library writes), every stored song registered again, and each
// song's status settled against the song cache, a batch of songs at a time
// on several threads.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "common/json_text.h"
#include "common/parallel_for.h"
#include "common/path_text.h"
#include "common/unreadable_file.h"
#include "common/whole_file.h"
#include "library/entry_text.h"
#include "library/library_file.h"
#include "library/library_json.h"
#include "library/library_text_split.h"
#include "library/song_library.h"
#include "lyrics/cache_record.h"
#include "media/audio_fingerprint.h"
#include "media/file_query_memo.h"
#include "media/path_platform.h"

namespace kelvo::library {
namespace {

using Lock = std::lock_guard<OwnedRecursiveMutex>;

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

// The version a written version text stands for, when the file at its
// path (as load's memo knows it) is still that version: what version_of
// would give for its parse.
std::optional<AudioVersion> remembered_version(const EntryText& written, std::string path) {
  const std::string_view* id = written.value("id");
  const std::string_view* path_key = written.value("pathKey");
  const std::string_view* size_text = written.value("size");
  const std::string_view* modified_text = written.value("modifiedNs");
  if (!id || !path_key || !size_text || !modified_text || id->front() != '"' || path_key->front() != '"') {
    return std::nullopt;
  }
  const std::optional<std::int64_t> size = integer_value(*size_text);
  const std::optional<std::int64_t> modified_ns = integer_value(*modified_text);
  if (!size || !modified_ns) return std::nullopt;
  AudioVersion version(string_value(*id), std::move(path), string_value(*path_key), *size, *modified_ns);
  if (!media::remembered_version(version.id, version.path, version.path_key, version.size, version.modified_ns)) {
    return std::nullopt;
  }
  if (const std::string_view* fingerprint = written.value("audioFingerprint")) {
    Json parsed = parse_json_or_discarded(*fingerprint);
    if (media::valid_audio_fingerprint(parsed)) version.set_fingerprint(parsed);
  }
  return version;
}

std::int64_t wall_clock_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void SongLibrary::load() {
  Lock lock(mutex_);
  {
    // Start-up treats the song files as one snapshot: each is resolved and
    // queried once however often the steps below look at it.
    media::FileQueryMemo file_queries;
    try {
      load_stored();
    } catch (const std::exception&) {
      // A failure ends loading with what was loaded so far.
    }
    settle_statuses();
  }
  try {
    // A library that starts as it was stored leaves its file untouched.
    write_unless_unchanged();
  } catch (const std::exception&) {
    // An unwritable data directory does not stop the start.
  }
}

// Requires: mutex_ held
void SongLibrary::load_stored() {
  const std::filesystem::path& file = collaborators_.file;
  if (!file_present(file)) return;
  if (std::unique_ptr<ReleasableFileText> pages = ReleasableFileText::read(file)) {
    if (std::optional<LibraryTextParts> parts = split_library_text(pages->text())) {
      if (load_parts(*parts, *pages)) return;
      forget_loaded();
    }
  }
  // Read again: what load_parts was done with is gone.
  StoredLibrary stored = stored_library_from(file, read_whole_file(file));
  file_writable_ = stored.writable;
  Json data = std::move(stored.data);
  prefetch_song_files(data);
  if (auto versions = data.find("audioVersions"); versions != data.end() && versions->is_array()) {
    for (Json& item : *versions) load_version(item);
    data.erase("audioVersions");
  }
  load_aliases(data);
  if (auto entries = data.find("entries"); entries != data.end() && entries->is_array()) {
    // Packed a batch at a time, so the whole library is never open at once.
    std::vector<std::string> loaded;
    for (Json& item : *entries) {
      if (std::optional<std::string> id = load_entry(std::move(item))) loaded.push_back(std::move(*id));
      if (loaded.size() == kRecordBatch) pack_batch(loaded);
    }
    pack_batch(loaded);
  }
}

// Requires: mutex_ held
bool SongLibrary::load_parts(const LibraryTextParts& parts, ReleasableFileText& pages) {
  // The text of the songs loaded goes back to the system while the rest
  // is loaded: the file and all its songs are never held at once.
  const auto done_before = [&parts, &pages](std::size_t version, std::size_t entry) {
    const char* needed = pages.text().data() + pages.text().size();
    if (version < parts.versions.size()) needed = std::min(needed, parts.versions[version].data());
    if (entry < parts.entries.size()) needed = std::min(needed, parts.entries[entry].data());
    pages.release_before(static_cast<std::size_t>(needed - pages.text().data()));
  };
  // Each batch goes into the library while the next one is prepared.
  bool malformed = false;
  std::vector<PreparedVersion> versions;
  std::vector<PreparedVersion> next_versions;
  const auto put_versions = [&] {
    for (PreparedVersion& version : versions) {
      if (version.malformed) {
        malformed = true;
        return;
      }
      if (!version.version) continue;
      put_version(std::move(*version.version));
    }
  };
  audio_versions_.reserve(parts.versions.size());
  // Versions and entries mostly name the same files.
  if (media::FileQueryMemo* memo = media::FileQueryMemo::active()) {
    memo->reserve(std::max(parts.versions.size(), parts.entries.size()));
  }
  for (std::size_t first = 0; first < parts.versions.size() && !malformed; first += kRecordBatch) {
    const std::size_t count = std::min(kRecordBatch, parts.versions.size() - first);
    prepare_versions(std::span(parts.versions).subspan(first, count), next_versions, put_versions);
    std::swap(versions, next_versions);
    done_before(first, 0);
  }
  if (!malformed) put_versions();
  if (malformed) return false;

  load_aliases(parts.head);
  entries_.reserve(parts.entries.size());
  std::vector<std::string> loaded;
  std::vector<PreparedEntry> prepared;
  std::vector<PreparedEntry> next_prepared;
  const auto load_batch = [&] {
    for (const PreparedEntry& entry : prepared) {
      if (!entry.kept && !loadable_entry(entry.item)) {
        malformed = true;
        return;
      }
    }
    for (PreparedEntry& entry : prepared) {
      if (std::optional<std::string> id = load_prepared(entry)) loaded.push_back(std::move(*id));
    }
  };
  for (std::size_t first = 0; first < parts.entries.size() && !malformed; first += kRecordBatch) {
    const std::size_t count = std::min(kRecordBatch, parts.entries.size() - first);
    prepare_entries(std::span(parts.entries).subspan(first, count), next_prepared, load_batch);
    pack_batch(loaded);
    std::swap(prepared, next_prepared);
    done_before(parts.versions.size(), first);
  }
  if (!malformed) load_batch();
  pack_batch(loaded);
  return !malformed;
}

// Requires: mutex_ held
void SongLibrary::prepare_entries(std::span<const std::string_view> texts, std::vector<PreparedEntry>& prepared,
                                  const std::function<void()>& meanwhile) {
  prepared.clear();
  prepared.resize(texts.size());
  std::vector<std::optional<EntryText>> written(texts.size());
  parallel_for(texts.size(), [&](std::size_t i) {
    PreparedEntry& entry = prepared[i];
    written[i] = written_entry_text(texts[i]);
    const std::string_view* path = written[i] ? written[i]->value("path") : nullptr;
    if (path && path->front() == '"') {
      entry.path = string_value(*path);
    } else {
      written[i].reset();
      entry.item = parse_json_or_discarded(texts[i]);
      if (loadable_entry(entry.item)) entry.path = entry.item["path"].get<std::string>();
    }
  });
  std::vector<std::string> paths;
  for (const PreparedEntry& entry : prepared) {
    if (entry.path) paths.push_back(*entry.path);
  }
  media::prefetch_identities(paths);
  media::FileQueryMemo* memo = media::FileQueryMemo::active();
  if (memo == nullptr) return meanwhile();
  // The batch's files are in the memo now; the registrations read it on
  // every thread.
  media::FileQueryMemo::Sharing sharing(*memo);
  parallel_for(texts.size(), [&](std::size_t i) {
    media::FileQueryMemo::Reader reader(*memo);
    PreparedEntry& entry = prepared[i];
    if (!entry.path) return;
    try {
      entry.registration = collaborators_.register_media(*entry.path);
    } catch (const std::exception&) {
      // File gone or unreadable: the entry keeps its stored identity.
    }
    if (written[i] && !keep_as_written(texts[i], *written[i], entry)) {
      entry.item = parse_json_or_discarded(texts[i]);
    }
  }, meanwhile);
}

// Whether load would leave the entry as it is written: its registration
// names it, every registration field it stores is what the registration
// says, it has no job and no status load changes. Then the entry is kept
// as its text.
bool SongLibrary::keep_as_written(std::string_view text, const EntryText& written, PreparedEntry& entry) {
  const std::string_view* id = written.value("id");
  if (!entry.registration || id == nullptr || id->front() != '"' || written.value("jobId") != nullptr) return false;
  const std::string id_text = string_value(*id);
  const Json& registration = *entry.registration;
  if (!media::is_media_id(id_text) || text_or(registration, "id", "") != id_text) return false;
  if (const std::string_view* status = written.value("status"); status && status->front() == '"') {
    const std::string value = string_value(*status);
    if (value == "queued" || value == "running" || value == "cancelled") return false;
  }
  for (const char* field : {"id", "path", "pathKey", "size", "modifiedNs"}) {
    if (!registration.contains(field)) return false;
  }
  std::string registered_text;
  for (const char* field : kRegistrationFields) {
    const Json* registered = member(registration, field);
    if (registered == nullptr) continue;
    const std::string_view* stored = written.value(field);
    if (stored == nullptr) return false;
    registered_text.clear();
    append_json_text(registered_text, *registered, JsonStyle::kPersisted);
    if (*stored != registered_text) return false;
  }
  if (const std::string_view* fingerprint = written.value("audioFingerprint")) {
    entry.fingerprint = Json{{"audioFingerprint", parse_json(*fingerprint)}};
  }
  entry.id = id_text;
  entry.kept.emplace(text, written);
  return true;
}

// Requires: mutex_ held
std::optional<std::string> SongLibrary::load_prepared(PreparedEntry& entry) {
  if (entry.kept && !entries_.contains(entry.id)) {
    remember_valid_version(AudioVersion::of(*entry.registration), &entry.fingerprint, nullptr);
    entries_.put(entry.id, std::move(*entry.kept));
    return std::move(entry.id);
  }
  // A song stored twice is merged by the whole load.
  if (entry.kept) entry.item = parse_json(entry.kept->text());
  return load_entry(std::move(entry.item), &entry.registration);
}

// Requires: mutex_ held
void SongLibrary::prepare_versions(std::span<const std::string_view> texts, std::vector<PreparedVersion>& prepared,
                                   const std::function<void()>& meanwhile) {
  prepared.clear();
  prepared.resize(texts.size());
  // A version written as the library writes it is read without parsing,
  // and kept without its checks when its file is still that version.
  std::vector<std::optional<EntryText>> written(texts.size());
  std::vector<Json> items(texts.size());
  std::vector<std::optional<std::string>> paths_of(texts.size());
  parallel_for(texts.size(), [&](std::size_t i) {
    written[i] = written_entry_text(texts[i]);
    const std::string_view* path = written[i] ? written[i]->value("path") : nullptr;
    if (path && path->front() == '"') {
      paths_of[i] = string_value(*path);
      return;
    }
    written[i].reset();
    items[i] = parse_json_or_discarded(texts[i]);
    if (const Json* stored = member(items[i], "path"); stored && stored->is_string()) {
      paths_of[i] = stored->get<std::string>();
    }
  });
  std::vector<std::string> paths;
  for (const std::optional<std::string>& path : paths_of) {
    if (path) paths.push_back(*path);
  }
  media::prefetch_identities(paths);
  media::FileQueryMemo* memo = media::FileQueryMemo::active();
  std::optional<media::FileQueryMemo::Sharing> sharing;
  if (memo != nullptr) sharing.emplace(*memo);
  parallel_for(texts.size(), [&](std::size_t i) {
    std::optional<media::FileQueryMemo::Reader> reader;
    if (memo != nullptr) reader.emplace(*memo);
    if (written[i]) {
      prepared[i].version = remembered_version(*written[i], std::move(*paths_of[i]));
      if (prepared[i].version) return;
      items[i] = parse_json_or_discarded(texts[i]);
    }
    prepared[i].malformed = items[i].is_discarded();
    prepared[i].version = version_of(items[i]);
    // Let go on the thread that made it.
    items[i] = nullptr;
  }, meanwhile);
}

// Requires: mutex_ held
void SongLibrary::forget_loaded() {
  entries_.clear();
  aliases_.clear();
  audio_versions_.clear();
  fingerprint_queue_.clear();
  fingerprint_pending_.clear();
  fingerprint_misses_.clear();
}

std::optional<AudioVersion> SongLibrary::version_of(Json& item) {
  std::optional<Json> valid = media::media_version(item);
  if (!valid) return std::nullopt;
  AudioVersion version = AudioVersion::of(*valid);
  if (has_valid_fingerprint(item)) version.set_fingerprint(item["audioFingerprint"]);
  return version;
}

// Requires: mutex_ held
void SongLibrary::load_version(Json& item) {
  std::optional<AudioVersion> version = version_of(item);
  // Each stored version is let go as soon as it is read, so the library
  // never holds two copies of them all.
  item = nullptr;
  if (!version) return;
  put_version(std::move(*version));
}

// Requires: mutex_ held
void SongLibrary::load_aliases(const Json& data) {
  const Json* aliases = member(data, "aliases");
  if (aliases == nullptr || !aliases->is_object()) return;
  for (const auto& [from, to] : aliases->items()) {
    if (media::is_media_id(from) && is_media_id_value(to) && from != to.get<std::string>()) {
      aliases_.put(from, to.get<std::string>());
    }
  }
}

void SongLibrary::prefetch_song_files(const Json& data) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const char* list : {"audioVersions", "entries"}) {
    const Json* items = member(data, list);
    if (items == nullptr || !items->is_array()) continue;
    for (const Json& item : *items) {
      const Json* path = member(item, "path");
      if (path && path->is_string() && seen.insert(path->get<std::string>()).second) paths.push_back(path->get<std::string>());
    }
  }
  media::prefetch_identities(paths);
}

// Requires: mutex_ held
std::optional<std::string> SongLibrary::load_entry(Json stored, std::optional<Json>* registered) {
  if (!stored.is_object() || !is_media_id_value(stored.value("id", Json())) || !stored.contains("path") ||
      !stored["path"].is_string()) {
    return std::nullopt;
  }
  Json entry = std::move(stored);
  const std::string old_id = entry["id"].get<std::string>();
  entry.erase("jobId");
  std::optional<Json> registration;
  if (registered != nullptr) {
    registration = std::move(*registered);
  } else {
    try {
      registration = collaborators_.register_media(entry["path"].get<std::string>());
    } catch (const std::exception&) {
      // File gone or unreadable: the entry keeps its stored identity.
    }
  }
  // The stored version enters audio_versions. When the file still is that
  // version, the fresh registration has just proven its five fields valid.
  if (registration && same_five_fields(entry, *registration)) {
    remember_valid_version(AudioVersion::of(*registration), &entry, nullptr);
  } else {
    remember_version(entry, nullptr);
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

  std::string id = entry["id"].get<std::string>();
  if (StoredEntry* earlier = entries_.find(id)) {
    const Json* earlier_added = member(earlier->open(), "addedAt");
    const Json* later_added = member(entry, "addedAt");
    if (earlier_added && later_added && earlier_added->is_number() && later_added->is_number() &&
        earlier_added->get<double>() < later_added->get<double>()) {
      entry["addedAt"] = *earlier_added;
    }
  }
  entries_.put(id, StoredEntry(std::move(entry)));
  return id;
}

// Requires: mutex_ held
void SongLibrary::pack_batch(std::vector<std::string>& ids) {
  std::vector<StoredEntry*> open;
  for (const std::string& id : ids) {
    if (StoredEntry* entry = entries_.find(id); entry && entry->is_open()) open.push_back(entry);
  }
  // A song stored twice is loaded twice under one id: each entry is packed
  // by one thread.
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  parallel_for(open.size(), [&open](std::size_t i) { open[i]->pack(); });
  ids.clear();
}

// Requires: mutex_ held
void SongLibrary::settle_statuses() {
  const bool summarised = !collaborators_.record_summaries.empty();
  settle_each_status();
  // The last start's summaries and the batches are gone by now: the new
  // summaries' text is the only copy made.
  if (summarised) write_summaries();
}

// Requires: mutex_ held
void SongLibrary::settle_each_status() {
  std::vector<std::string> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  // Most songs of a library new to this machine wait for an audio scan.
  fingerprint_pending_.reserve(fingerprint_pending_.size() + ids.size());
  const auto batch = [&ids](std::size_t first) {
    return std::span<const std::string>(ids).subspan(first, std::min(kRecordBatch, ids.size() - first));
  };
  std::vector<std::string> touched;
  std::vector<RecordLookup> lookups;
  std::vector<RecordLookup> next;
  const bool summarised = !collaborators_.record_summaries.empty();
  const RecordSummaries loaded = summarised ? RecordSummaries(collaborators_.record_summaries) : RecordSummaries();
  loaded_summaries_ = &loaded;
  // Each record is opened by its name in the folder opened here.
  const FolderFiles cache(collaborators_.cache);
  if (!ids.empty()) read_records(cache, batch(0), next, [] {});
  for (std::size_t first = 0; first < ids.size(); first += kRecordBatch) {
    // The records are read and parsed in parallel, a batch at a time (a
    // batch bounds the memory they hold), and most lookups are made there
    // too; what a lookup changes is done one by one, in library order,
    // while the next batch's records are read. An entry is opened only
    // when its status changes (or a lookup needs more of it), and packed
    // again with its batch.
    std::swap(lookups, next);
    const std::span<const std::string> these = batch(first);
    look_up_records(cache, these, lookups);
    const auto settle_batch = [&] {
      for (std::size_t i = 0; i < these.size(); ++i) settle_status(these[i], lookups[i], touched);
    };
    const std::size_t following = first + kRecordBatch;
    if (following < ids.size()) {
      const std::uint64_t written = records_written_;
      read_records(cache, batch(following), next, settle_batch);
      // A record written meanwhile may be one that was just read.
      if (records_written_ != written) read_records(cache, batch(following), next, [] {});
    } else {
      settle_batch();
    }
    pack_batch(touched);
  }
  loaded_summaries_ = nullptr;
}

// Requires: mutex_ held
void SongLibrary::write_summaries() {
  const std::string text = record_summaries_.text();
  // A library with no lyrics yet leaves no file.
  if (text.empty() ? !file_present(collaborators_.record_summaries) : file_holds(collaborators_.record_summaries, text)) {
    return;
  }
  try {
    collaborators_.save_text(collaborators_.record_summaries, pieces_of(text));
  } catch (const std::exception&) {
    // Without them the next start reads the records.
  }
}

// Requires: mutex_ held
void SongLibrary::settle_status(const std::string& id, RecordLookup& lookup, std::vector<std::string>& touched) {
  std::optional<RecordSummary> summary;
  if (lookup.identity != nullptr) {
    // What cached_record would do after these reads.
    queue_remembered(remember_identity(*lookup.identity, lookup.offered.is_null() ? nullptr : &lookup.offered));
    summary = lookup.summary;
    if (lookup.stamp && lookup.stamp->regular_file) record_summaries_.keep_found(id, *summary, wall_clock_ns());
  } else if (std::optional<Json> record = cached_record(id, std::nullopt, /*resolve_audio=*/false)) {
    summary = RecordSummary::of(*record, {});
  }
  StoredEntry* stored = entries_.find(id);
  if (stored == nullptr) return;
  if (stored->is_open()) touched.push_back(id);
  if (summary) {
    const std::int64_t cues = summary->cues;
    const std::string& engine = summary->engine;
    if (stored->reads_ready(cues, engine)) return;
    if (!stored->is_open()) touched.push_back(id);
    Json& entry = stored->open();
    entry["status"] = "ready";
    entry["cueCount"] = cues;
    entry["engine"] = engine;
    entry.erase("error");
  } else if (stored->status() == "ready") {
    if (!stored->is_open()) touched.push_back(id);
    Json& entry = stored->open();
    entry["status"] = "waiting";
    entry["cueCount"] = 0;
  }
}

std::optional<media::platform::FileStamp> SongLibrary::record_stamp(const std::string& id) const {
  try {
    return media::platform::query_file(utf8_of(lyrics::record_file(collaborators_.cache, id)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Requires: mutex_ held
void SongLibrary::read_records(const FolderFiles& cache, std::span<const std::string> ids,
                               std::vector<RecordLookup>& lookups, const std::function<void()>& meanwhile) {
  lookups.clear();
  lookups.resize(ids.size());
  std::vector<std::string> current(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) current[i] = follow_aliases(ids[i]);
  // A record whose summary holds is not read.
  parallel_for(
      ids.size(),
      [&](std::size_t i) {
        RecordLookup& lookup = lookups[i];
        lookup.stamp = record_stamp(current[i]);
        const RecordSummary* kept =
            lookup.stamp && loaded_summaries_ ? loaded_summaries_->find(current[i], *lookup.stamp) : nullptr;
        if (kept != nullptr) {
          lookup.summary = *kept;
          lookup.summary_kept = true;
          return;
        }
        take_record(lookup, lyrics::read_record(cache, current[i]));
      },
      meanwhile);
  for (std::size_t i = 0; i < ids.size(); ++i) lookups[i].current = std::move(current[i]);
}

// Requires: mutex_ held
void SongLibrary::look_up_records(const FolderFiles& cache, std::span<const std::string> ids,
                                  std::vector<RecordLookup>& lookups) {
  media::FileQueryMemo* memo = media::FileQueryMemo::active();
  std::optional<media::FileQueryMemo::Sharing> sharing;
  if (memo != nullptr) sharing.emplace(*memo);
  // Only reads here: the library's maps and the memo change on this thread
  // alone, after parallel_for has returned.
  parallel_for(ids.size(), [&](std::size_t i) {
    RecordLookup& lookup = lookups[i];
    const std::string& id = ids[i];
    if (std::string current = follow_aliases(id); current != lookup.current) {
      lookup = RecordLookup();
      lookup.current = std::move(current);
      lookup.stamp = record_stamp(lookup.current);
      take_record(lookup, lyrics::read_record(cache, lookup.current));
    }
    // cached_record finds this record with no further file looked at when
    // the id is its own current id, and its song's file, as load's memo
    // knows it, is still this version.
    const media::MediaIdentity* identity = nullptr;
    if (memo != nullptr && lookup.current == id && lookup.summary) {
      const StoredEntry* entry = std::as_const(entries_).find(id);
      std::optional<std::string> path = entry ? entry->path() : std::nullopt;
      identity = path ? memo->identity(*path) : nullptr;
      if (identity != nullptr && identity->id != id) identity = nullptr;
    }
    if (identity != nullptr && lookup.summary_kept && lookup.summary->offers_fingerprint) {
      // The record's own fingerprint is wanted when the version has none.
      const AudioVersion* known = find_version(id);
      if (!(known && known->has_valid_fingerprint())) {
        lookup.summary.reset();
        lookup.summary_kept = false;
        take_record(lookup, lyrics::read_record(cache, lookup.current));
      }
    }
    if (lookup.summary) lookup.identity = identity;
  });
}

void SongLibrary::take_record(RecordLookup& lookup, std::optional<Json> record) {
  if (!record) return;
  lookup.summary = RecordSummary::of(*record, lookup.stamp.value_or(media::platform::FileStamp{}));
  if (auto fingerprint = record->find("audioFingerprint"); fingerprint != record->end()) {
    lookup.offered = Json::object();
    lookup.offered["audioFingerprint"] = std::move(*fingerprint);
    if (auto version = record->find("audioVersion"); version != record->end()) {
      lookup.offered["audioVersion"] = std::move(*version);
    }
  }
}

}  // namespace kelvo::library
