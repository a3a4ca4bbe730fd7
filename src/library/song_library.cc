/*
 * Adds, removes, edits and lists the library's songs under one recursive mutex. A change goes
 * through the same steps: alter the entry, tell listing_changes_ which song it was, mark the
 * library changed, and write the file once the lock is released. Listings join stored entries with
 * the live state of their jobs, which is laid over a copy and never stored. Packed entries are
 * shared as text where the style and filter allow it; the others go through the JSON writer.
 */
#include "library/song_library.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "common/ascii_text.h"
#include "common/json_text.h"
#include "library/library_json.h"
#include "library/library_suffixes.h"
#include "lyrics/cache_record.h"
#include "lyrics/result_validity.h"

namespace kelvo::library {
namespace {

using Lock = std::lock_guard<OwnedRecursiveMutex>;

constexpr const char* kTooManyPaths = "一次最多导入 5000 个音频文件。";
constexpr const char* kNotAudio = "请选择音频文件。";

bool is_terminal(const std::string& status) {
  return status == "complete" || status == "failed" || status == "cancelled";
}

// Gives a string even for a path that is not one, so that the error list can name what was sent.
std::string path_text(const Json& path) {
  return path.is_string() ? path.get<std::string>() : json_text(path, JsonStyle::kPersisted);
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

SongLibrary::SongLibrary(LibraryCollaborators collaborators) : collaborators_(std::move(collaborators)) {
  // The entries are loaded before any scan is started.
  load();
  if (!collaborators_.scans_start_later) start_scans();
}

SongLibrary::~SongLibrary() {
  {
    Lock lock(mutex_);
    // Set under the lock, so that a thread between checking the flag and waiting cannot miss the
    // notification. The join comes after the lock is released, or a scan needing the mutex could
    // never finish. The thread is not joinable when no scan was started.
    stopping_ = true;
  }
  notify_all();
  if (fingerprint_thread_.joinable()) fingerprint_thread_.join();
}

// Requires: mutex_ held
void SongLibrary::write_record(const std::string& id, const Json& record) {
  ++records_written_;
  collaborators_.save(lyrics::record_file(collaborators_.cache, id), record);
  // Only a complete record with a valid result gets a summary, because RecordSummary::of reads the
  // result without checking it.
  if (collaborators_.record_summaries.empty() || !is_true(record, "complete") || !record.contains("result") ||
      !lyrics::valid_result(record["result"])) {
    return;
  }
  // Without its summary the record is read at the next start.
  if (std::optional<media::platform::FileStamp> stamp = record_stamp(id)) {
    record_summaries_.keep_written(id, RecordSummary::of(record, *stamp));
  }
}

Json SongLibrary::add(const Json& paths) {
  // A request that is not a list or is too long fails as a whole. After this check a bad path only
  // adds to `errors`, and the other paths are still imported.
  if (!paths.is_array() || paths.size() > kMaxPathsPerRequest) throw std::runtime_error(kTooManyPaths);
  Json added = Json::array();
  Json errors = Json::array();
  {
    Lock lock(mutex_);
    for (const Json& path : paths) {
      try {
        added.push_back(add_path(path));
        listing_changes_.song_changed(added.back().get_ref<const std::string&>());
      } catch (const std::exception& failure) {
        errors.push_back(Json{{"path", path_text(path)}, {"error", failure.what()}});
      }
    }
    // A song that was already present counts as added too, since its registration fields were
    // overwritten.
    if (!added.empty()) mark_changed();
  }
  // Called outside the block above because write_changes() returns at once while this thread holds
  // the mutex.
  write_changes();
  return Json{{"added", std::move(added)}, {"errors", std::move(errors)}};
}

// Requires: mutex_ held
Json SongLibrary::add_path(const Json& path) {
  if (!path.is_string()) throw std::runtime_error("素材文件不存在，请重新导入");
  Json registration = collaborators_.register_media(path.get<std::string>());
  if (!is_library_file_name(registration["name"].get<std::string>())) throw std::runtime_error(kNotAudio);
  const std::string id = registration["id"].get<std::string>();
  // A known song keeps its place and its "addedAt"; only its registration fields and perhaps its
  // status are brought up to date.
  if (StoredEntry* stored = entries_.find(id)) {
    overwrite_registration_fields(stored->open(), registration);
    Json result = cached(id, std::nullopt, /*resolve_audio=*/false);
    // Looked up again so that nothing depends on a pointer taken before cached() ran.
    Json* entry = &entries_.find(id)->open();
    const std::string status = text_or(*entry, "status", "");
    // A queued or running song keeps its status, even when a cached result exists.
    if (!result.is_null() && status != "running" && status != "queued") {
      (*entry)["status"] = "ready";
      (*entry)["cueCount"] = cue_count(result);
      (*entry)["engine"] = text_or(result, "engine", "local");
    }
    return id;
  }
  // The path is passed along because no entry holds it yet.
  Json result = cached(id, registration["path"].get<std::string>(), /*resolve_audio=*/false);
  Json entry = Json::object();
  // Only these fields are taken from the registration, and an absent one is left out rather than
  // stored as null.
  for (const char* field : {"id", "path", "pathKey", "size", "modifiedNs", "legacyIds", "url", "name"}) {
    if (registration.contains(field)) entry[field] = registration[field];
  }
  entry["status"] = result.is_null() ? "waiting" : "ready";
  entry["addedAt"] = wall_clock_seconds();
  entry["cueCount"] = result.is_null() ? 0 : cue_count(result);
  entry["engine"] = result.is_null() ? std::string("local") : text_or(result, "engine", "local");
  entries_.put(id, StoredEntry(std::move(entry)));
  return id;
}

// Requires: mutex_ held
void SongLibrary::cancel_jobs_of(const std::unordered_set<std::string>& media_ids) {
  if (collaborators_.jobs.cancel_songs && !media_ids.empty()) collaborators_.jobs.cancel_songs(media_ids);
}

Json SongLibrary::remove(const Json& ids) {
  {
    Lock lock(mutex_);
    std::unordered_set<std::string> removed;
    if (ids.is_array()) {
      for (const Json& id : ids) {
        // Items that are not strings are skipped, and a request that is not a list removes
        // nothing. The answer is the same in each case.
        if (!id.is_string()) continue;
        // Two ids that lead to the same song collapse into one in the set.
        removed.insert(canonical_id(id.get<std::string>()));
      }
    }
    cancel_jobs_of(removed);
    for (const std::string& id : removed) {
      // Must run before the erase, while it can still be seen which ids are present. Unknown ids
      // are not reported as changed.
      if (entries_.contains(id)) listing_changes_.song_changed(id);
    }
    // Erased together: the map closes its gaps once, not once per song.
    if (entries_.erase_all(removed) != 0) mark_changed();
  }
  write_changes();
  return Json{{"removed", true}};
}

// Requires: mutex_ held
std::optional<Json> SongLibrary::overlaid_entry(const Json& stored) {
  // nullopt tells the caller to show the stored entry as it is: it has no job id, or the job is no
  // longer known.
  const Json* job_id = member(stored, "jobId");
  if (!job_id || !job_id->is_string() || !collaborators_.jobs.listed_members) return std::nullopt;
  const std::optional<Json> job = collaborators_.jobs.listed_members(job_id->get<std::string>());
  if (!job) return std::nullopt;
  Json entry = stored;
  const Json& record = *job;
  const std::string status = text_or(record, "status", "");
  // Replaces the stored member even when the job lacks it, so a value from an earlier run does not
  // show through.
  auto overlay = [&](const char* name, const Json& fallback) {
    const Json* value = member(record, name);
    entry[name] = value ? *value : fallback;
  };
  // A live job decides the status shown. Once it has ended the stored status stands, and only
  // progress and message come from the job.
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

std::optional<std::string> SongLibrary::song_path(const std::string& id) {
  Lock lock(mutex_);
  const StoredEntry* entry = entries_.find(follow_aliases(id));
  return entry ? entry->path() : std::nullopt;
}

namespace {

// Whether packed entries whose names are all plain may be copied into a
// listing of this style and filter as their text stands.
bool copies_plain_text(JsonStyle style, const JsonMemberFilter* filter) {
  // Shared text bypasses the filter, so it may be used only if the filter keeps every plain name.
  // One name dropped or replaced sends all packed entries through the writer.
  if (style != JsonStyle::kPersisted && style != JsonStyle::kHttp) return false;
  if (filter == nullptr) return true;
  const Json* replacement = nullptr;
  for (std::string_view name : StoredEntry::plain_member_names()) {
    if (filter->on_member(name, replacement) != JsonMemberFilter::Action::kKeep) return false;
  }
  return true;
}

}  // namespace

// The statuses the listing counts.
struct SongLibrary::ListedCounts {
  // A status's place here is its index in `counts`: "queued" is counted at 2. Any other status,
  // such as "cancelled", is not counted.
  static constexpr std::array<std::string_view, 5> kCounted = {"ready", "waiting", "queued", "running", "failed"};
  std::array<int, kCounted.size()> counts{};

  void count(std::string_view status) {
    if (auto counted = std::find(kCounted.begin(), kCounted.end(), status); counted != kCounted.end()) {
      ++counts[static_cast<std::size_t>(counted - kCounted.begin())];
    }
  }
};

// Requires: mutex_ held
void SongLibrary::write_listed(ListingText& listing, const StoredEntry& stored, bool copy_plain,
                               ListedCounts* counts) {
  std::string_view status = stored.status();
  // Declared outside the branch because `status` may view a string inside it until the count at
  // the end.
  std::optional<Json> overlaid;
  if (const Json* open = stored.opened()) {
    // Only songs with a job are copied; the rest are written as they are.
    overlaid = overlaid_entry(*open);
    if (overlaid) {
      const Json* shown = member(*overlaid, "status");
      status = shown && shown->is_string() ? std::string_view(shown->get_ref<const std::string&>()) : "";
    }
    listing.writer().value(overlaid ? *overlaid : *open);
  } else if (copy_plain && stored.plain()) {
    listing.share(stored.shared_text(), stored.separators());
  } else {
    // A packed entry that cannot be shared is parsed for this one value; the stored entry stays
    // packed.
    listing.writer().value(parse_json(stored.text()));
  }
  if (counts) counts->count(status);
}

// Requires: mutex_ held
std::string SongLibrary::shown_status(const StoredEntry& stored) {
  // Gives the status write_listed() would count, without copying the entry. A stored "waiting"
  // with a "running" job gives "running"; with a "complete" job it stays "waiting".
  const Json* open = stored.opened();
  const Json* job_id = open ? member(*open, "jobId") : nullptr;
  if (job_id && job_id->is_string() && collaborators_.jobs.listed_members) {
    if (const std::optional<Json> job = collaborators_.jobs.listed_members(job_id->get<std::string>())) {
      const std::string status = text_or(*job, "status", "");
      if (!is_terminal(status)) return status;
    }
  }
  return std::string(stored.status());
}

// Requires: mutex_ held
void SongLibrary::write_queue_members(JsonTextWriter& writer, const ListedCounts& counts) {
  writer.key("paused");
  // The job callbacks are optional: without them the queue shows as not paused and nothing as
  // active.
  writer.value(collaborators_.jobs.paused && collaborators_.jobs.paused());
  writer.key("active");
  const std::optional<std::string> active =
      collaborators_.jobs.active ? collaborators_.jobs.active() : std::nullopt;
  writer.value(active ? Json(*active) : Json(nullptr));
  writer.key("counts");
  Json counted = Json::object();
  // All the counted statuses are written, including those at zero.
  for (std::size_t i = 0; i < ListedCounts::kCounted.size(); ++i) {
    counted[std::string(ListedCounts::kCounted[i])] = counts.counts[i];
  }
  writer.value(counted);
}

ListingText SongLibrary::listing(JsonStyle style, const JsonMemberFilter* filter) {
  Lock lock(mutex_);
  ListingText listing(style, filter);
  const bool copy_plain = copies_plain_text(style, filter);
  ListedCounts counts;
  JsonTextWriter& writer = listing.writer();
  writer.begin_object();
  writer.key("entries");
  writer.begin_array();
  // The counts are gathered while the entries are written, which is why the queue members come
  // after them. The lock is held until the listing is taken; turning it into text needs no lock.
  for (const auto& [id, stored] : entries_) write_listed(listing, stored, copy_plain, &counts);
  writer.end_array();
  write_queue_members(writer, counts);
  writer.end_object();
  return listing;
}

std::string SongLibrary::snapshot_text(JsonStyle style, const JsonMemberFilter* filter) {
  return listing(style, filter).text();
}

ListingText SongLibrary::changes(std::string_view since, JsonStyle style, const JsonMemberFilter* filter) {
  Lock lock(mutex_);
  // Taken before the listing is read: a job's change after this point
  // comes again with the next poll, never goes missing.
  const ListingChanges::Since changed = listing_changes_.since(since);
  std::vector<const StoredEntry*> listed;
  Json removed = Json::array();
  if (!changed.full) {
    std::vector<std::pair<std::size_t, const StoredEntry*>> placed;
    for (const std::string& id : changed.songs) {
      // The change log does not say what happened to a song. One still in the map is sent as it is
      // now, and one that is gone is named in `removed`.
      if (std::optional<std::size_t> position = entries_.position(id)) {
        placed.emplace_back(*position, entries_.find(id));
      } else {
        removed.push_back(id);
      }
    }
    // Puts the songs back in library order: changes to places 7, 2, 5 are listed as 2, 5, 7.
    // Positions are unique, so the pointers never decide the order.
    std::sort(placed.begin(), placed.end());
    for (const auto& [position, stored] : placed) listed.push_back(stored);
  }
  ListingText listing(style, filter);
  JsonTextWriter& writer = listing.writer();
  const bool copy_plain = copies_plain_text(style, filter);
  ListedCounts counts;
  writer.begin_object();
  writer.key("revision");
  writer.value(changed.revision);
  writer.key("full");
  writer.value(changed.full);
  writer.key("entries");
  writer.begin_array();
  if (changed.full) {
    for (const auto& [id, stored] : entries_) write_listed(listing, stored, copy_plain, &counts);
  } else {
    // No counts are gathered here, since they must cover the whole library and not just the
    // changed songs.
    for (const StoredEntry* stored : listed) write_listed(listing, *stored, copy_plain, nullptr);
    // The counts read each song's status alone.
    for (const auto& [id, stored] : entries_) counts.count(shown_status(stored));
  }
  writer.end_array();
  writer.key("removed");
  writer.value(removed);
  write_queue_members(writer, counts);
  writer.end_object();
  return listing;
}

void SongLibrary::mark_cached(const std::string& id, const Json& result) {
  Lock lock(mutex_);
  const std::string current = canonical_id(id);
  // Runs even when the library has no entry for the song.
  cancel_jobs_of({current});
  StoredEntry* stored = entries_.find(current);
  if (stored == nullptr) return;
  Json* entry = &stored->open();
  (*entry)["status"] = "ready";
  (*entry)["cueCount"] = cue_count(result);
  (*entry)["engine"] = text_or(result, "engine", "manual");
  // Without the job id, later listings no longer lay a job's state over this entry.
  entry->erase("jobId");
  entry->erase("error");
  listing_changes_.song_changed(current);
  // Only marks the change; writing the file is left to a later write_changes().
  mark_changed();
}

bool SongLibrary::commit_if_wanted(const Json& id, const Json& record, std::optional<Json> job_created_at,
                                   const std::function<bool()>& wanted,
                                   const std::function<void(bool committed, const Json& stored)>& settle) {
  Lock lock(mutex_);
  // The question, the commit and settle() share one hold of the lock, so no other thread can
  // change the library between them. When the record is not wanted, settle() is not called.
  if (!wanted()) return false;
  const bool committed = commit_recognition(id, record, std::move(job_created_at));
  // settle() gets null after a commit, and otherwise the result the cache holds for the song.
  const Json stored = committed ? Json(nullptr) : cached(id, std::nullopt, /*resolve_audio=*/false);
  settle(committed, stored);
  return true;
}

// Requires: mutex_ held
bool SongLibrary::run_step(const std::function<bool(const EntryOf& entry_of)>& step) {
  // The songs the step reaches are the ones it may change.
  std::vector<std::string> reached;
  const EntryOf entry_of = [this, &reached](const std::string& id) -> Json* {
    StoredEntry* entry = entries_.find(id);
    if (entry == nullptr) return nullptr;
    // A song is noted when it is looked up, whether or not the step alters it. Noting it twice
    // only moves its revision on.
    reached.push_back(id);
    return &entry->open();
  };
  // A step that returns false reports no song as changed, so it must leave the entries it reached
  // as they were.
  if (!step(entry_of)) return false;
  for (const std::string& id : reached) listing_changes_.song_changed(id);
  return true;
}

void SongLibrary::edit_gathered(const std::function<bool(const EntryOf& entry_of)>& step) {
  Lock lock(mutex_);
  // Marks the change for a spaced write instead of asking for one now, so that many small edits
  // can share a single write of the file.
  if (run_step(step)) mark_gathered();
}

void SongLibrary::edit(const std::function<bool(const EntryOf& entry_of)>& step) {
  {
    Lock lock(mutex_);
    // A declined step returns here, before anything is marked or written.
    if (!run_step(step)) return;
    mark_changed();
  }
  write_changes();
}

}  // namespace kelvo::library
