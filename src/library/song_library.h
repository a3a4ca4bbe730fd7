// The persistent song library: songs with their lyric status, the version
// bookkeeping that links a file's versions (aliases, audio versions and
// fingerprints), cache lookups and reuse across re-tagged versions, hand
// saves, persistence and the fingerprint thread. One object per process.
// The recognition queue (recognition/queue.h) is built on it and reaches
// the library state only through its operations.
//
// Lock order: SongLibrary::fingerprint_scan_lock_ -> SongLibrary::file_write_mutex_
//   -> SongLibrary::mutex_ -> recognition::Queue::mutex_ -> recognition::Job::mutex_.
// Nothing waits for the scan lock or the file write lock while holding
// mutex_, so packet scans and library file writes never run under the
// library lock. Steps run under mutex_ (edit, commit_if_wanted, the
// JobsView calls) may take the queue's and the jobs' locks; the queue never
// calls the library while holding its own. The listing's record of changes
// (listing_changes_) has a leaf lock of its own, taken last under any of
// these: a job tells it of its changes under the job's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/atomic_write.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/owned_recursive_mutex.h"
#include "common/whole_file.h"
#include "library/audio_version.h"
#include "library/entry_text.h"
#include "library/library_file_snapshot.h"
#include "library/library_text_split.h"
#include "library/listing_changes.h"
#include "library/listing_text.h"
#include "library/ordered_map.h"
#include "library/record_summaries.h"
#include "library/stored_entry.h"
#include "media/media_identity.h"

namespace kelvo::library {

// What the library reads of the recognition jobs and asks of them; the
// queue provides it. Called under the library lock, so each takes only the
// queue's lock and the jobs' own (see the lock order above). Every member
// may be empty: the library then sees no jobs.
struct JobsView {
  // The members of job `job_id` that the listing lays over its song's
  // entry (status, progress, message, partialCueCount, processedSeconds,
  // requestedQuality, effectiveQuality); nullopt when there is no such job.
  std::function<std::optional<Json>(const std::string& job_id)> listed_members;
  // Sets the cancel flag of every job of these songs that has not ended.
  std::function<void(const std::unordered_set<std::string>& media_ids)> cancel_songs;
  // The queue's "paused" and "active" members of the listing.
  std::function<bool()> paused;
  std::function<std::optional<std::string>()> active;
};

// What the library is given when it is built.
struct LibraryCollaborators {
  std::filesystem::path file;   // "song-library-v1.json"
  std::filesystem::path cache;  // the song cache folder
  // What start-up learnt of each cache record, for the next start
  // (record_summaries.h); none when empty.
  std::filesystem::path record_summaries;
  // Media registration: the registration record of a path; throws with a
  // user-facing message. Start-up registers songs on several threads at
  // once.
  std::function<Json(const std::string& path)> register_media;
  JobsView jobs;
  // The atomic JSON write.
  std::function<void(const std::filesystem::path&, const Json&)> save;
  // The same write for text already in the persisted style, given in
  // pieces (the library file is written that way, from a snapshot).
  std::function<void(const std::filesystem::path&, const TextPieces&)> save_text;
  // The audio scan; audio_fingerprint unless a test counts scans.
  std::function<Json(const std::string& path, const Json& version)> scan;
  // When set, the fingerprint thread starts at start_scans(), not with the
  // library: the service starts it once it is ready, so that the first
  // scan's loading of FFmpeg does not hold up the ready line.
  bool scans_start_later = false;
  // Changes gathered in the background (fingerprints scanned, jobs ended)
  // reach the library file at most this often while that work goes on, and
  // once it is done: each write is the whole file, which a large library
  // makes tens of megabytes.
  std::chrono::milliseconds gathered_write_interval{10000};
};

inline constexpr std::size_t kMaxPathsPerRequest = 5000;

class SongLibrary {
 public:
  // Songs that start-up reads, registers, packs and settles a batch at a
  // time: a batch bounds what waits in memory between the parallel steps.
  static constexpr std::size_t kRecordBatch = 2048;

  // Loads the library file, registers every stored song again, settles each
  // song's status against the song cache, rewrites the file and starts the
  // fingerprint thread (unless it starts later). Never fails.
  explicit SongLibrary(LibraryCollaborators collaborators);
  // Starts the fingerprint thread, once.
  void start_scans();
  // Stops the library's threads (the service keeps its library for the life
  // of the process; tests end theirs).
  ~SongLibrary();
  SongLibrary(const SongLibrary&) = delete;
  SongLibrary& operator=(const SongLibrary&) = delete;

  // Library routes.
  Json add(const Json& paths);
  Json remove(const Json& ids);
  // The listing: entries (with their active jobs laid over them), paused,
  // active, counts. Taken under the lock, it shares the packed entries'
  // texts and is written out after the lock is let go (listing_text.h);
  // snapshot_text is its whole text, snapshot() that text read back.
  ListingText listing(JsonStyle style, const JsonMemberFilter* filter = nullptr);
  Json snapshot();
  std::string snapshot_text(JsonStyle style, const JsonMemberFilter* filter = nullptr);
  // The listing's changes since revision `since` (listing_changes.h):
  // revision, full, entries (only those changed unless full), removed,
  // paused, active, counts. Writes no entry that has not changed.
  ListingText changes(std::string_view since, JsonStyle style, const JsonMemberFilter* filter = nullptr);
  // The record of what the listing shows changing; the queue tells it of
  // the jobs and its own members.
  ListingChanges& listing_changes() { return listing_changes_; }
  // The file of song `id` (its aliases followed); nullopt when no song of
  // the library has that id.
  std::optional<std::string> song_path(const std::string& id);

  // Cache resolution.
  std::string canonical_id(const std::string& id);
  Json cached(const Json& id, const std::optional<std::string>& path = std::nullopt, bool resolve_audio = true);
  // The whole cache record behind cached(): its `result` is what cached gives.
  std::optional<Json> cached_record(const Json& id, const std::optional<std::string>& path, bool resolve_audio);
  bool commit_recognition(const Json& id, const Json& record, std::optional<Json> job_created_at = std::nullopt);
  Json save_manual(const Json& id, const Json& result, const Json& clear = false,
                   const std::optional<std::string>& path = std::nullopt);

  // Operations for the recognition queue and runner: each is one step
  // under the library lock.
  //
  // Commits `record` as commit_recognition does, but only while `wanted()`
  // holds; `settle(committed, stored)` runs in the same step (`stored` is
  // the result left in the cache when the commit was refused, else null);
  // what settle throws leaves the step, the commit made. False, with
  // nothing done, when no longer wanted.
  bool commit_if_wanted(const Json& id, const Json& record, std::optional<Json> job_created_at,
                        const std::function<bool()>& wanted,
                        const std::function<void(bool committed, const Json& stored)>& settle);
  // Runs `step` with the entries reachable by id (entry_of(id) is null for a
  // song not in the library; ids are not followed through aliases:
  // canonical_id does that). The library file is written after `step` when
  // it returns true. `step` may call the library's other operations.
  using EntryOf = std::function<Json*(const std::string& id)>;
  void edit(const std::function<bool(const EntryOf& entry_of)>& step);
  // As edit, for the outcome of background work that the next start can
  // read again from the song cache (a job's end: its lyrics are in its
  // record): gathered with the others and written by write_gathered.
  void edit_gathered(const std::function<bool(const EntryOf& entry_of)>& step);
  // Writes the gathered changes when the caller's work is `done` or the
  // oldest of them has waited gathered_write_interval.
  void write_gathered(bool done);
  // Writes the library file now, changed or not.
  void persist();
  // Writes the library file when a request has changed the library since
  // the last write; returns once a text holding every change made before
  // the call is on disk. Does nothing when called under the library lock
  // (the outermost operation writes when it lets go) or inside a
  // DeferredWrites of this thread. Each public operation that changes the
  // library ends with it, so a request writes the file once at most.
  void write_changes();

  // Defers the library file writes of the calling thread's operations on
  // `library` until the outermost DeferredWrites ends; the caller then
  // calls write_changes(), so a request over many songs writes once.
  class DeferredWrites {
   public:
    explicit DeferredWrites(SongLibrary& library);
    ~DeferredWrites();
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;

   private:
    const SongLibrary* outer_;
  };

  // Internal steps, public for tests.
  std::optional<Json> _cache_record(const std::string& id, const std::optional<std::string>& path);
  Json _scan_fingerprint(const Json& version);

  const std::filesystem::path& cache_folder() const { return collaborators_.cache; }

 private:
  struct AudioCandidate {
    double saved_at;
    std::string id;
    std::optional<Json> fingerprint;
    Json record;
  };

  // The version as remembered in audio_versions_, or null when it is not
  // remembered (not a valid version, not an audio file). The pointer holds
  // until the next change of audio_versions_.
  std::optional<Json> find_cached_record(const Json& id, const std::optional<std::string>& path, bool resolve_audio);
  const AudioVersion* remember_version(const Json& info, const Json* record);  // Requires: mutex_ held
  // The remembered version of `id`, or null; holds as remember_version's.
  const AudioVersion* find_version(std::string_view id) const;  // Requires: mutex_ held
  // Remembers `version` in place of the one of its id, or at the end.
  const AudioVersion* put_version(AudioVersion version);  // Requires: mutex_ held
  const AudioVersion* remember_identity(const media::MediaIdentity& identity, const Json* record);  // Requires: mutex_ held
  const AudioVersion* remember_valid_version(AudioVersion version, const Json* info, const Json* record);  // Requires: mutex_ held
  void queue_remembered(const AudioVersion* remembered);  // Requires: mutex_ held
  // Whether versions of this file are remembered (an audio file's).
  static bool fingerprint_kept_for(const std::string& path);
  // The fingerprint a record (or else `info`) offers that belongs to
  // `version`, or null.
  static const Json* offered_fingerprint(const AudioVersion& version, const Json* info, const Json* record);
  void load();
  // Loads the stored library file: cut at its songs when it has the shape
  // the library writes, else read whole.
  void load_stored();                               // Requires: mutex_ held
  // Loads the parts a batch of songs at a time: each batch is parsed and
  // its files queried on several threads, then loaded in order. False,
  // part-way, at an item the whole-text reading would refuse: the caller
  // then forgets what was loaded and reads the file whole.
  bool load_parts(const LibraryTextParts& parts, ReleasableFileText& pages);  // Requires: mutex_ held
  // What start-up makes of a stored audio version on one of several threads.
  struct PreparedVersion {
    bool malformed = false;               // its text is no JSON
    std::optional<AudioVersion> version;  // when it is a valid version
  };
  // Prepares a batch of stored versions in order, several at a time:
  // parses each, queries the batch's files into load's memo and checks
  // each version against them. Once the files are in the memo, `meanwhile`
  // runs on this thread while the checks run on the others: the memo is
  // shared then (it takes no new answers), and the batch is theirs.
  void prepare_versions(std::span<const std::string_view> texts, std::vector<PreparedVersion>& prepared,
                        const std::function<void()>& meanwhile);  // Requires: mutex_ held
  // The version a stored one stands for, with its fingerprint when valid.
  static std::optional<AudioVersion> version_of(Json& item);
  void forget_loaded();                             // Requires: mutex_ held
  void load_version(Json& item);                    // Requires: mutex_ held
  void load_aliases(const Json& data);              // Requires: mutex_ held
  // Resolves and queries every song file the stored library names, in
  // parallel, into load's FileQueryMemo.
  void prefetch_song_files(const Json& data);
  // The id the entry is kept under; nullopt when it cannot be loaded. With
  // `registered`, the song's registration was made already (nullopt: it
  // failed).
  std::optional<std::string> load_entry(Json stored, std::optional<Json>* registered = nullptr);  // Requires: mutex_ held
  // What start-up makes of a stored entry on one of several threads.
  struct PreparedEntry {
    std::optional<std::string> path;  // of a loadable entry
    std::optional<Json> registration;  // of `path`; nullopt when it failed
    // When load would leave the entry as written: the entry as its text.
    std::optional<StoredEntry> kept;
    std::string id;                    // of a kept entry
    Json fingerprint;                  // of a kept entry: {"audioFingerprint": ...}, or null
    Json item;                         // otherwise: the parsed entry
  };
  // Prepares a batch of stored entries in order, several at a time:
  // parses or reads each, queries the batch's files into load's memo and
  // registers the songs.
  // `meanwhile` as for prepare_versions, while the songs are registered.
  void prepare_entries(std::span<const std::string_view> texts, std::vector<PreparedEntry>& prepared,
                       const std::function<void()>& meanwhile);  // Requires: mutex_ held
  bool keep_as_written(std::string_view text, const EntryText& written, PreparedEntry& entry);
  std::optional<std::string> load_prepared(PreparedEntry& entry);  // Requires: mutex_ held
  void settle_statuses();                           // Requires: mutex_ held
  void settle_each_status();                        // Requires: mutex_ held
  // A song's cache lookup as start-up makes it on one of several threads.
  struct RecordLookup {
    std::string current;  // the id its aliases lead to
    // The stamp of `current`'s record file, taken before it was read.
    std::optional<media::platform::FileStamp> stamp;
    // The summary of `current`'s record when it is usable: read from the
    // record, or (summary_kept) kept from the last start, the record unread.
    std::optional<RecordSummary> summary;
    bool summary_kept = false;
    // The record's audioFingerprint and audioVersion, when it offers a
    // fingerprint: all a lookup takes from it besides the summary, so a
    // batch of lookups never holds whole records.
    Json offered;
    // When the lookup ends with the record and no other file: the song's
    // identity in load's memo (which never forgets or changes an answer
    // while it lives). Null: the lookup is made again in order.
    const media::MediaIdentity* identity = nullptr;
  };
  // Fills the lookup's summary and offered members from `record`.
  static void take_record(RecordLookup& lookup, std::optional<Json> record);
  // Reads the cache records of `ids` ahead from the cache folder, in
  // parallel, each under the id its aliases lead to now; `meanwhile` runs
  // on this thread at the same time, and must not touch the cache folder's
  // files unless it writes them with write_record.
  void read_records(const FolderFiles& cache, std::span<const std::string> ids, std::vector<RecordLookup>& lookups,
                    const std::function<void()>& meanwhile);  // Requires: mutex_ held
  // Completes the lookups of `ids` in parallel, their records read ahead
  // (again where an id's aliases have changed since).
  void look_up_records(const FolderFiles& cache, std::span<const std::string> ids,
                       std::vector<RecordLookup>& lookups);  // Requires: mutex_ held
  // The stamp of record `id`'s file; nullopt when it cannot be queried.
  std::optional<media::platform::FileStamp> record_stamp(const std::string& id) const;
  // Writes the record summaries when the file does not hold them.
  void write_summaries();  // Requires: mutex_ held
  // Settles one song's status from its lookup; adds the id to `touched`
  // when the entry is open.
  void settle_status(const std::string& id, RecordLookup& lookup,
                     std::vector<std::string>& touched);  // Requires: mutex_ held
  // The id `id`'s aliases lead to (a loop ends where it closes).
  std::string follow_aliases(const std::string& id) const;  // Requires: mutex_ held, or no writer of aliases_ at the time
  Json add_path(const Json& path);                  // Requires: mutex_ held
  // Shows the song ready with `result`'s lyrics; the caller writes.
  void mark_cached(const std::string& id, const Json& result);
  void cancel_jobs_of(const std::unordered_set<std::string>& media_ids);  // Requires: mutex_ held
  // Packs the open entries among `ids`, several at a time, and empties `ids`.
  void pack_batch(std::vector<std::string>& ids);   // Requires: mutex_ held
  // The library file as the library stands, to be written without the
  // library lock; packs the entries opened since the last one.
  LibraryFileSnapshot file_snapshot();  // Requires: mutex_ held
  void write_record(const std::string& id, const Json& record);  // Requires: mutex_ held
  // Marks the library changed by a request: the next write_changes writes it.
  void mark_changed() {  // Requires: mutex_ held
    changed_ = true;
    ++changes_made_;
  }
  // Marks a change gathered: written with the next change, or when due.
  void mark_gathered();  // Requires: mutex_ held
  // Writes what was gathered when due, or when the scan queue is empty and
  // the last write of gathered changes is gathered_write_interval old.
  void write_scanned_fingerprints();
  // When gathered changes are due while the scans are idle.
  std::chrono::steady_clock::time_point gathered_due_when_idle() const;  // Requires: mutex_ held
  // Writes the file when it differs from the library's text (start-up).
  void write_unless_unchanged();  // Requires: mutex_ held
  // Takes the library's snapshot and writes it, with file_write_mutex_ held.
  void write_text_taken();
  std::vector<AudioCandidate> _audio_candidates(const media::MediaIdentity& identity);  // Requires: mutex_ held
  std::optional<Json> _resolve_audio_record(const std::string& requested, const media::MediaIdentity& identity);
  std::optional<Json> reuse_candidate(const std::string& requested, const media::MediaIdentity& identity,
                                      const Json& fingerprint);  // Requires: mutex_ held
  void fingerprint_worker();
  std::optional<Json> overlaid_entry(const Json& stored);  // Requires: mutex_ held
  // Runs an edit's step; when it returns true, the songs it reached are
  // recorded as changed in the listing.
  bool run_step(const std::function<bool(const EntryOf& entry_of)>& step);  // Requires: mutex_ held
  // The status the listing shows for `stored`, its job's when one is laid
  // over it; copies no entry.
  std::string shown_status(const StoredEntry& stored);  // Requires: mutex_ held
  struct ListedCounts;
  // Writes `stored` as the listing shows it; counts its status when given.
  void write_listed(ListingText& listing, const StoredEntry& stored, bool copy_plain,
                    ListedCounts* counts);  // Requires: mutex_ held
  // Writes the listing's paused, active and counts members.
  void write_queue_members(JsonTextWriter& writer, const ListedCounts& counts);  // Requires: mutex_ held
  void notify_all() { condition_.notify_all(); }

  const LibraryCollaborators collaborators_;
  // False when the stored library file could be neither understood nor kept
  // aside at load: persist then refuses rather than destroy it. Set by load
  // before the threads start; read under mutex_.
  bool file_writable_ = true;

  // The library lock and its wake-up signal. Guards every member below
  // except fingerprint_scan_lock_ and the thread. Recursive: lookups
  // (canonical_id, cached, add) are public operations that the compound
  // ones, and the steps given to edit and commit_if_wanted, call again
  // under the lock.
  OwnedRecursiveMutex mutex_;
  std::condition_variable_any condition_;

  // Changes a request made that the library file does not hold yet.
  bool changed_ = false;
  std::uint64_t changes_made_ = 0;  // counts mark_changed calls
  // Changes gathered in the background that the file does not hold yet:
  // written with the next request's change, or when due.
  bool gathered_ = false;
  // When gathered changes are written although the work goes on.
  std::chrono::steady_clock::time_point gathered_write_due_{};
  std::chrono::steady_clock::time_point last_gathered_write_{};  // none yet: the epoch

  InsertionOrderedMap<StoredEntry> entries_;        // MediaId -> Library entry
  InsertionOrderedMap<std::string> aliases_;        // older MediaId -> newer MediaId
  // MediaId -> Media version (+ audioFingerprint). Each version is shared
  // with the snapshots of the library file being written and never changed
  // in place: a change puts a new one.
  InsertionOrderedMap<std::shared_ptr<const AudioVersion>> audio_versions_;
  // Ids of audio_versions_ as views of its keys: it never forgets a
  // version (load's forget_loaded clears these with it).
  std::deque<std::string_view> fingerprint_queue_;       // waiting for a scan
  std::unordered_set<std::string_view> fingerprint_pending_;  // queued or being scanned
  std::unordered_set<std::string> fingerprint_misses_;   // scanned without result
  bool stopping_ = false;
  // The summaries of the records as the last start left them, while load
  // settles statuses (read on several threads); null outside load.
  const RecordSummaries* loaded_summaries_ = nullptr;
  // The summaries of the records of this start, and of those written since.
  RecordSummaries record_summaries_;
  // Counts the records this library has written, so that load knows when
  // the records it read ahead may be older than their files.
  std::uint64_t records_written_ = 0;

  // Held for the whole of one audio scan; taken before mutex_, never while
  // holding it.
  std::mutex fingerprint_scan_lock_;
  // Held while one text of the library file is taken and written, so texts
  // reach the disk in the order they were taken; taken before mutex_,
  // never while holding it.
  std::mutex file_write_mutex_;

  std::thread fingerprint_thread_;  // "song-audio-fingerprints"; started under mutex_

  // Guarded by its own leaf lock: the jobs tell it of their changes under
  // their own locks.
  ListingChanges listing_changes_;
};

}  // namespace kelvo::library
