// The persistent song library: songs with their lyric status, the version
// bookkeeping that links a file's versions (aliases, audio versions and
// fingerprints), cache lookups and reuse across re-tagged versions, hand
// saves, and the recognition queue's state. One object per process.
//
// Lock order: fingerprint_scan_lock_ before mutex_. Nothing waits for the
// scan lock while holding mutex_, so packet scans never run under the
// library lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "common/json.h"
#include "common/json_text.h"
#include "common/registry.h"
#include "library/job.h"
#include "library/ordered_map.h"
#include "media/media_identity.h"

namespace kelvo::library {

// One waiting recognition: what the queue worker hands to the runner.
struct QueueItem {
  JobPtr job;
  std::string path;  // the registered path of the song
  std::string language;
  std::string reference;
  bool force = false;
  std::string quality;
  std::string engine;
  // Private copy of the cloud settings; holds the user's login key, so it is
  // emptied the moment the job is dropped, fails or ends.
  Json cloud = Json::object();
};

// Options of a submission (POST /api/jobs, batch start).
struct SubmitOptions {
  std::string language = "zh";
  Json quality = "balanced";
  std::string reference;
  bool force = false;
  std::string engine = "local";
  Json cloud = nullptr;
  double duration = 0;
  bool automatic = false;
  bool realtime = false;
  bool resolve_audio = true;
};

// What the library is given when it is built.
struct LibraryCollaborators {
  std::filesystem::path file;   // "song-library-v1.json"
  std::filesystem::path cache;  // the song cache folder
  // Media registration: the registration record of a path; throws with a
  // user-facing message.
  std::function<Json(const std::string& path)> register_media;
  // The job runner, called with a queue item on the queue worker. It writes
  // every outcome into the item's job and never throws.
  std::function<void(QueueItem& item)> run;
  // The cloud settings check of a submission; throws with a user-facing
  // message (for example when no login key is given).
  std::function<void(const Json& cloud)> check_cloud;
  Registry<std::string, JobPtr>* jobs = nullptr;
  // The atomic JSON write.
  std::function<void(const std::filesystem::path&, const Json&)> save;
  // The same write for text already in the persisted style (the library
  // file is written that way).
  std::function<void(const std::filesystem::path&, const std::string&)> save_text;
  // The audio scan; audio_fingerprint unless a test counts scans.
  std::function<Json(const std::string& path, const Json& version)> scan;
};

inline constexpr std::size_t kMaxPathsPerRequest = 5000;

class SongLibrary {
 public:
  // Loads the library file, registers every stored song again, settles each
  // song's status against the song cache, rewrites the file and starts the
  // fingerprint thread. Never fails.
  explicit SongLibrary(LibraryCollaborators collaborators);
  // Stops the library's threads (the service keeps its library for the life
  // of the process; tests end theirs).
  ~SongLibrary();
  SongLibrary(const SongLibrary&) = delete;
  SongLibrary& operator=(const SongLibrary&) = delete;

  // Library routes.
  Json add(const Json& paths);
  Json remove(const Json& ids);
  // The listing: entries (with their active jobs laid over them), paused,
  // active, counts. snapshot_text writes it under the lock without copying
  // the entries; snapshot() is that text read back.
  Json snapshot();
  std::string snapshot_text(JsonStyle style, const JsonMemberFilter* filter = nullptr);
  void mark_cached(const std::string& id, const Json& result);

  // Cache resolution.
  std::string canonical_id(const std::string& id);
  Json cached(const Json& id, const std::optional<std::string>& path = std::nullopt, bool resolve_audio = true);
  bool commit_recognition(const Json& id, const Json& record, std::optional<Json> job_created_at = std::nullopt);
  Json save_manual(const Json& id, const Json& result, const Json& clear = false,
                   const std::optional<std::string>& path = std::nullopt);
  void _migrate_cloud_checkpoint(const media::MediaIdentity& identity);

  // Recognition queue.
  JobPtr submit(const std::string& id, const SubmitOptions& options);
  Json start(const Json& ids, SubmitOptions options);
  Json pause();
  // Clears `paused` and wakes the worker (a foreground job request).
  void resume();
  // A job runs or would run now: an active job, or queued items while not
  // paused. Requires: mutex_ held
  bool recognition_busy() const;

  // Internal steps, public for the queue and for tests.
  void persist();  // Requires: mutex_ held
  Json _remember_version(const Json& info, const Json* record = nullptr);  // Requires: mutex_ held
  std::optional<Json> _cache_record(const std::string& id, const std::optional<std::string>& path);
  Json _scan_fingerprint(const Json& version);
  void _queue_fingerprint(const Json& version);  // Requires: mutex_ held

  // The library lock, for callers that make compound updates (the queue).
  std::recursive_mutex& mutex() { return mutex_; }
  const std::filesystem::path& cache_folder() const { return collaborators_.cache; }

 private:
  struct AudioCandidate {
    double saved_at;
    std::string id;
    std::optional<Json> fingerprint;
    Json record;
  };

  Json remember_identity(const media::MediaIdentity& identity, const Json* record);  // Requires: mutex_ held
  Json remember_valid_version(Json version, const Json& info, const Json* record);  // Requires: mutex_ held
  void queue_remembered(const Json& remembered);     // Requires: mutex_ held
  void load();
  void load_entry(Json stored);                     // Requires: mutex_ held
  void settle_statuses();                           // Requires: mutex_ held
  Json add_path(const Json& path);                  // Requires: mutex_ held
  void cancel_jobs_of(const std::string& media_id);  // Requires: mutex_ held
  std::string library_file_text() const;            // Requires: mutex_ held
  void write_record(const std::string& id, const Json& record);  // Requires: mutex_ held
  std::vector<AudioCandidate> _audio_candidates(const media::MediaIdentity& identity);  // Requires: mutex_ held
  std::optional<Json> _resolve_audio_record(const std::string& requested, const media::MediaIdentity& identity);
  std::optional<Json> reuse_candidate(const std::string& requested, const media::MediaIdentity& identity,
                                      const Json& fingerprint);  // Requires: mutex_ held
  void fingerprint_worker();
  void queue_worker();
  void run_item(QueueItem& item);
  void settle_outcome(QueueItem& item);             // Requires: mutex_ held
  JobPtr active_job_of(const std::string& media_id);  // Requires: mutex_ held
  std::optional<Json> overlaid_entry(const Json& stored);  // Requires: mutex_ held
  void notify_all() { condition_.notify_all(); }

  const LibraryCollaborators collaborators_;
  // False when the stored library file could be neither understood nor kept
  // aside at load: persist then refuses rather than destroy it. Set by load
  // before the threads start; read under mutex_.
  bool file_writable_ = true;

  // The library lock and its wake-up signal. Guards every member below
  // except fingerprint_scan_lock_ and the threads.
  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;

  InsertionOrderedMap<Json> entries_;               // MediaId -> Library entry
  InsertionOrderedMap<std::string> aliases_;        // older MediaId -> newer MediaId
  InsertionOrderedMap<Json> audio_versions_;        // MediaId -> Media version (+ audioFingerprint)
  std::deque<QueueItem> queue_;                     // queue items, oldest first
  bool paused_ = false;
  std::optional<std::string> active_;               // job id the worker runs
  std::deque<Json> fingerprint_queue_;              // versions waiting for a scan
  std::unordered_set<std::string> fingerprint_pending_;  // queued or being scanned
  std::unordered_set<std::string> fingerprint_misses_;   // scanned without result
  bool stopping_ = false;

  // Held for the whole of one audio scan; taken before mutex_, never while
  // holding it.
  std::mutex fingerprint_scan_lock_;

  std::thread fingerprint_thread_;  // "song-audio-fingerprints"
  std::thread queue_thread_;        // "song-analysis-queue"
};

}  // namespace kelvo::library
