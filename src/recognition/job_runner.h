// The job runner: turns a queued recognition job into a committed result
// with previews on the way, and runs clip repairs on threads of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/registry.h"
#include "library/job.h"

namespace kelvo::library {
class SongLibrary;
}

namespace kelvo::recognition {

using ReadCheckpoint = std::function<Json(const std::filesystem::path&)>;
using SaveCheckpoint = std::function<void(const std::filesystem::path&, const Json&)>;
// Given the finished cues so far and the seconds they cover.
using OnPartial = std::function<void(const Json& cues, double covered)>;
// Resumable cloud recognition of one file: returns the finished cues.
// Throws Cancelled when the job's cancel flag is seen.
using Recognizer = std::function<Json(const std::string& path, const Json& config, library::Job& job,
                                      const std::filesystem::path& checkpoint, const ReadCheckpoint& read_checkpoint,
                                      const SaveCheckpoint& save_checkpoint, const std::string& fingerprint,
                                      bool force, const OnPartial& on_partial)>;

// The outside parts the runner calls; the service wires the real ones and
// tests their own.
struct RunnerDeps {
  Recognizer recognize_song;  // whole songs, with previews
  Recognizer recognize_clip;  // clip repairs
  std::function<double(const std::string& path)> duration_of;
  std::function<void(const std::string& path, const std::string& output, double offset, double length,
                     const std::function<bool()>& cancelled)>
      decode_chunk;
  // Tests the service address and login key of cloud settings; throws with
  // a user-facing message.
  std::function<void(const Json& cloud)> check_credentials;
};

// The media tools, the credentials check and cloud recognition.
RunnerDeps default_runner_deps();

// The file's content as JSON; null when it is missing, unreadable, not
// UTF-8 or not JSON.
Json read_checkpoint(const std::filesystem::path& file);

// Accepted repair span (start, min(end, duration)); throws
// "补识别需选择原音频内不超过60秒的片段。" for anything else. Values are JSON
// numbers or numeric texts.
std::pair<double, double> repair_bounds(const Json& start, const Json& end, const Json& duration);

class JobRunner {
 public:
  JobRunner(library::SongLibrary& library, std::filesystem::path cache_dir, Registry<std::string, std::string>& media,
            Registry<std::string, library::JobPtr>& jobs, RunnerDeps deps);
  // Waits for the repair threads it started (the service never ends its
  // runner; tests do).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs one queued job; every outcome is written into the job, nothing
  // is thrown.
  void run_job(library::Job& job, const std::string& path, const std::string& language, const std::string& reference,
               bool force = false, const Json& quality = "balanced", const std::string& engine = "local",
               const Json& cloud = nullptr);

  // Records a preview unless the job is cancelled or has ended.
  void publish_partial(library::Job& job, const Json& segments, const Json& until, const std::string& language,
                       const std::string& engine, const std::string& quality = "balanced");

  // Admits a clip repair (request body of POST /api/lyrics/repair) and
  // starts its thread; throws with the user-facing refusal.
  library::JobPtr admit_repair(const Json& body);

  // Body of a repair thread; never throws. Empties `cloud` at the end.
  void run_repair_job(const library::JobPtr& job, const std::string& path, Json cloud, const std::string& language);

 private:
  library::SongLibrary& library_;
  const std::filesystem::path cache_dir_;
  Registry<std::string, std::string>& media_;
  Registry<std::string, library::JobPtr>& jobs_;
  const RunnerDeps deps_;
  // Repair threads with their jobs. A thread whose job has ended is joined
  // at the next admission, so finished threads do not pile up.
  std::mutex threads_mutex_;
  std::vector<std::pair<library::JobPtr, std::thread>> repair_threads_;  // guarded by threads_mutex_
};

}  // namespace kelvo::recognition
