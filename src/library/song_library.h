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

#include "cache/media_identity.h"
#include "common/json.h"
#include "common/registry.h"
#include "library/job.h"
#include "library/ordered_map.h"

namespace kelvo::library {

// What the library is given when it is built.
struct LibraryCollaborators {
  std::filesystem::path file;   // "song-library-v1.json"
  std::filesystem::path cache;  // the song cache folder
  // Media registration: the registration record of a path; throws with a
  // user-facing message.
  std::function<Json(const std::string& path)> register_media;
  // The job runner, called with a queue item on the queue worker.
  std::function<void(const Json& item)> run;
  Registry<std::string, JobPtr>* jobs = nullptr;
  // The atomic JSON write.
  std::function<void(const std::filesystem::path&, const Json&)> save;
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
  Json snapshot();
  void mark_cached(const std::string& id, const Json& result);

  // Cache resolution.
  std::string canonical_id(const std::string& id);
  Json cached(const Json& id, const std::optional<std::string>& path = std::nullopt, bool resolve_audio = true);
  bool commit_recognition(const Json& id, const Json& record, std::optional<Json> job_created_at = std::nullopt);
  Json save_manual(const Json& id, const Json& result, const Json& clear = false,
                   const std::optional<std::string>& path = std::nullopt);
  void _migrate_cloud_checkpoint(const cache::MediaIdentity& identity);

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

  Json remember_identity(const cache::MediaIdentity& identity, const Json* record);  // Requires: mutex_ held
  Json remember_valid_version(Json version, const Json& info, const Json* record);  // Requires: mutex_ held
  void queue_remembered(const Json& remembered);     // Requires: mutex_ held
  void load();
  void load_entry(const Json& stored);              // Requires: mutex_ held
  void settle_statuses();                           // Requires: mutex_ held
  Json add_path(const Json& path);                  // Requires: mutex_ held
  void cancel_jobs_of(const std::string& media_id);  // Requires: mutex_ held
  Json library_file_object() const;                 // Requires: mutex_ held
  void write_record(const std::string& id, const Json& record);  // Requires: mutex_ held
  std::vector<AudioCandidate> _audio_candidates(const cache::MediaIdentity& identity);  // Requires: mutex_ held
  std::optional<Json> _resolve_audio_record(const std::string& requested, const cache::MediaIdentity& identity);
  std::optional<Json> reuse_candidate(const std::string& requested, const cache::MediaIdentity& identity,
                                      const Json& fingerprint);  // Requires: mutex_ held
  void fingerprint_worker();
  void notify_all() { condition_.notify_all(); }

  const LibraryCollaborators collaborators_;

  // The library lock and its wake-up signal. Guards every member below
  // except fingerprint_scan_lock_ and the threads.
  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;

  InsertionOrderedMap<Json> entries_;               // MediaId -> Library entry
  InsertionOrderedMap<std::string> aliases_;        // older MediaId -> newer MediaId
  InsertionOrderedMap<Json> audio_versions_;        // MediaId -> Media version (+ audioFingerprint)
  std::deque<Json> queue_;                          // queue items, oldest first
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
};

}  // namespace kelvo::library
