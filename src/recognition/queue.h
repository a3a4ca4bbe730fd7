// The recognition queue: submission with its checks, the worker thread
// "song-analysis-queue" that runs one job at a time, batch start and pause.
// Built on the song library's operations; the library reaches the jobs only
// through the view the queue gives it (jobs_view_of).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/registry.h"
#include "library/song_library.h"
#include "recognition/job.h"

namespace kelvo::recognition {

// The submission checks that the job route makes before adding the song
// and the queue makes again: the language the engine supports, and the
// reference text's length (80000 code points at most).
bool language_allowed(const std::string& language, const std::string& engine);
bool reference_fits(const std::string& reference);

// One waiting recognition: what the worker hands to the runner.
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

// What the queue is given when it is built.
struct QueueCollaborators {
  library::SongLibrary* library = nullptr;
  Registry<std::string, JobPtr>* jobs = nullptr;  // JOBS
  std::filesystem::path library_file;              // its time goes into failure notes
  // Media registration (as the library's): throws with a user-facing message.
  std::function<Json(const std::string& path)> register_media;
  // The cloud settings check of a submission; throws with a user-facing
  // message (for example when no login key is given).
  std::function<void(const Json& cloud)> check_cloud;
  // The job runner, called with an item on the worker. It writes every
  // outcome into the item's job and never throws.
  std::function<void(QueueItem& item)> run;
};

class Queue;

// The library's view of the queue that `queue()` returns; the queue is
// built after the library, so until then (null) the library sees no jobs.
library::JobsView jobs_view_of(std::function<Queue*()> queue);

class Queue {
 public:
  // Starts the worker.
  explicit Queue(QueueCollaborators collaborators);
  // Stops the worker after the job it runs (the service keeps its queue for
  // the life of the process; tests end theirs).
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // What the library reads of the jobs (library::JobsView).
  std::optional<Json> listed_members(const std::string& job_id);
  void cancel_songs(const std::unordered_set<std::string>& media_ids);
  bool paused();
  std::optional<std::string> active();

  JobPtr submit(const std::string& id, const SubmitOptions& options);
  Json start(const Json& ids, SubmitOptions options);
  Json pause();
  // Clears `paused` and wakes the worker (a foreground job request).
  void resume();
  // A job runs or would run now: an active job, or queued items while not
  // paused.
  bool busy();
  // Puts `job` into JOBS, in one step with the test, unless a job runs or
  // would run now or another repair has not ended; false then.
  bool put_if_idle(const JobPtr& job);

 private:
  void worker();
  // Takes the next item in one library step; a cancelled one is dropped
  // there and nullopt returned.
  std::optional<QueueItem> take();
  void run_item(QueueItem& item);
  // The outcome written into the song's entry, as one library step that
  // also ends the item's turn as the active job.
  void settle(QueueItem& item);
  JobPtr active_job_of(const std::string& media_id);
  void watch_for_listing(Job& job, const std::string& media_id);
  // Change paused_ and active_, telling the library's listing record.
  void set_paused(bool paused);                       // Requires: mutex_ held
  void set_active(std::optional<std::string> active);  // Requires: mutex_ held
  bool busy_locked() const;  // Requires: mutex_ held

  const QueueCollaborators collaborators_;
  library::SongLibrary& library_;

  // Guards the members below it; taken after the library lock and never
  // while calling the library (its listing record's leaf lock aside).
  std::mutex mutex_;
  std::condition_variable condition_;  // an item to take, or stop
  std::deque<QueueItem> queue_;        // oldest first
  bool paused_ = false;
  std::optional<std::string> active_;  // id of the job the worker runs
  int batches_submitting_ = 0;         // start() calls under way
  // The jobs submit made for each song that may not have ended yet, so
  // that a submission looks at its song's jobs alone: MediaId -> jobs.
  std::unordered_map<std::string, std::vector<JobPtr>> submitted_;
  bool stopping_ = false;

  std::thread thread_;  // "song-analysis-queue"
};

}  // namespace kelvo::recognition
