// A song library with its queue worker and a job runner over a temporary
// data folder, with real media made by ffmpeg and a scripted recognizer in
// place of the cloud.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/registry.h"
#include "library/song_library.h"
#include "recognition/job_runner.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kelvo::recognition {

// Cloud settings that pass every local check; nothing listens there.
Json test_cloud();

// Submission options of a cloud job with the test settings.
library::SubmitOptions cloud_options();
inline constexpr const char* kTestLoginKey = "test-login-key-0123456789";

using testkit::make_song;
using testkit::retag;

// A cue as cloud recognition finishes it.
Json cue(double start, double end, const std::string& text, Json words = Json::array());
// A populated result with one line, as a hand save sends it.
Json lyrics(const std::string& text);

// What a scripted recognizer sees of one call.
struct RecognizerCall {
  std::string path;
  Json config;
  library::Job& job;
  std::filesystem::path checkpoint;
  SaveCheckpoint save;
  std::string fingerprint;
  bool force;
  OnPartial on_partial;
};
using Script = std::function<Json(RecognizerCall&)>;

class QueueFixture {
 public:
  QueueFixture();
  ~QueueFixture();

  // Makes a song file, adds it to the library and registers it; returns its id.
  std::string add_song(const std::string& name, int seconds = 3);
  std::filesystem::path media_path(const std::string& name) const { return dir_.path() / "media" / name; }
  std::filesystem::path cache_dir() const { return dir_.path() / "cache"; }

  // Waits until the job's status is terminal (fails the test after 20 s).
  Json wait_terminal(const library::JobPtr& job);
  // Waits until the worker is idle with an empty queue.
  void wait_idle();

  library::SongLibrary& library() { return *library_; }
  JobRunner& runner() { return *runner_; }

  Registry<std::string, std::string> media;
  Registry<std::string, library::JobPtr> jobs;
  Script song_script;  // whole-song recognition
  Script clip_script;  // clip repairs
  // When set, replaces the runner as the worker's run function.
  std::function<void(library::QueueItem&)> run_override;

 private:
  testkit::TempDir dir_;
  std::unique_ptr<library::SongLibrary> library_;
  std::unique_ptr<JobRunner> runner_;
};

}  // namespace kelvo::recognition
