/*
 * Wires a song library, its queue and a job runner together over a temporary folder. A submitted
 * song passes from the queue through its run callback to the runner, which calls the test's script
 * where cloud recognition would be; clip repairs use a second script. The callbacks look up the
 * queue, the runner and the scripts when they are called, so those can be made or set later. Tests
 * end by cancelling the jobs and then taking the parts down in a fixed order.
 */
#include "queue_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/atomic_write.h"
#include "common/process.h"
#include "media/audio_fingerprint.h"

namespace kelvo::recognition {

using namespace std::chrono_literals;

namespace {

// Keeps a reference to the script, not a copy, so a test can set or replace it after the fixture
// is built. The script must outlive the recognizer and should change only while no call is using
// it. An unset script throws, which reaches the job as a failure.
Recognizer scripted(Script& script) {
  return [&script](const std::string& path, const Json& config, Job& job,
                   const std::filesystem::path& checkpoint, const ReadCheckpoint&, const SaveCheckpoint& save,
                   const std::string& fingerprint, bool force, const OnPartial& on_partial) -> Json {
    if (!script) throw std::runtime_error("no recognizer script");
    RecognizerCall call{path, config, job, checkpoint, save, fingerprint, force, on_partial};
    return script(call);
  };
}

}  // namespace

SubmitOptions cloud_options() {
  SubmitOptions options;
  options.engine = "cloud";
  options.cloud = test_cloud();
  return options;
}

Json test_cloud() {
  return Json{{"model", "lyrics-service"}, {"serviceUrl", "http://127.0.0.1:9"}, {"key", kTestLoginKey}};
}

Json cue(double start, double end, const std::string& text, Json words) {
  return Json{{"start", start}, {"end", end}, {"text", text}, {"words", std::move(words)}};
}

// The LRC stamps are written out by hand to match the cue from 0.5 to 2.0 s; change both together.
Json lyrics(const std::string& text) {
  return Json{{"segments", Json::array({cue(0.5, 2.0, text)})},
              {"lrc", "[00:00.50]" + text + "\n[00:02.00]"},
              {"engine", "manual"},
              {"language", "zh"}};
}

QueueFixture::QueueFixture() {
  // The library and the queue both get this callback, so either way of registering fills the same
  // media map.
  const auto register_media = [this](const std::string& path) {
    Json record = testkit::registration_of(path);
    media.put(record["id"].get<std::string>(), record["path"].get<std::string>());
    return record;
  };
  library::LibraryCollaborators collaborators;
  collaborators.file = dir_.path() / "song-library-v1.json";
  collaborators.cache = cache_dir();
  collaborators.register_media = register_media;
  // The queue does not exist yet at this point, so the view gets a function that fetches it later.
  collaborators.jobs = jobs_view_of([this] { return queue_.get(); });
  collaborators.save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
  collaborators.save_text = [this](const std::filesystem::path& file, const TextPieces& text) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(write_hook_mutex_);
      // The swap takes the hook out, so it serves one write only. It then runs outside the mutex
      // and before the write, so a blocked write leaves the old file in place and does not hold up
      // a test that sets another hook.
      hook.swap(write_hook_);
    }
    if (hook) hook();
    write_cache_text(file, text);
  };
  collaborators.scan = [this](const std::string& path, const Json& version) -> Json {
    return scan_audio ? media::audio_fingerprint(path, version) : Json(nullptr);
  };
  library_ = std::make_unique<library::SongLibrary>(std::move(collaborators));

  QueueCollaborators queue_collaborators;
  queue_collaborators.library = library_.get();
  queue_collaborators.jobs = &jobs;
  queue_collaborators.library_file = dir_.path() / "song-library-v1.json";
  queue_collaborators.register_media = register_media;
  queue_collaborators.check_cloud = [](const Json& cloud) {
    if (!cloud.contains("key")) throw std::runtime_error("请使用云端账号登录识别服务。");
  };
  queue_collaborators.run = [this](QueueItem& item) {
    if (run_override) return run_override(item);
    runner_->run_job(*item.job, item.path, item.language, item.reference, item.force, item.quality, item.engine,
                     item.cloud);
  };
  queue_ = std::make_unique<Queue>(std::move(queue_collaborators));
  RunnerDeps deps = default_runner_deps();
  deps.recognize_song = scripted(song_script);
  deps.recognize_clip = scripted(clip_script);
  // Made last, because it is built over the library and the queue.
  runner_ = std::make_unique<JobRunner>(*library_, *queue_, cache_dir(), media, std::move(deps));
}

QueueFixture::~QueueFixture() {
  // Stop every job so that the worker and the repair threads can end.
  for (const auto& [id, job] : jobs.items()) job->cancel = true;
  // The queue goes first because its run callback uses the runner and the library. The library
  // goes last because the other two were built over it.
  queue_.reset();
  runner_.reset();
  library_.reset();
}

// held is kept by reference and must live until the write has arrived; release is copied. A hook
// that has not been used yet is replaced.
void QueueFixture::block_next_library_write(std::promise<void>& held, std::shared_future<void> release) {
  std::lock_guard<std::mutex> lock(write_hook_mutex_);
  write_hook_ = [&held, release] {
    held.set_value();
    release.wait();
  };
}

std::string QueueFixture::add_song(const std::string& name, int seconds) {
  make_song(media_path(name), name, seconds);
  Json added = library_->add(Json::array({media_path(name).string()}));
  EXPECT_TRUE(added["errors"].empty()) << added.dump();
  return added["added"][0].get<std::string>();
}

// On a timeout the current record is still returned, so the caller's own checks show how far the
// job got.
Json QueueFixture::wait_terminal(const JobPtr& job) {
  for (int i = 0; i < 800; ++i) {
    Json record = job->snapshot();
    const std::string status = record.value("status", "");
    if (status == "complete" || status == "failed" || status == "cancelled") return record;
    std::this_thread::sleep_for(25ms);
  }
  ADD_FAILURE() << "job did not end: " << job->snapshot().dump();
  return job->snapshot();
}

void QueueFixture::wait_idle() {
  for (int i = 0; i < 800; ++i) {
    if (!queue_->busy()) return;
    std::this_thread::sleep_for(25ms);
  }
  ADD_FAILURE() << "queue did not become idle";
}

}  // namespace kelvo::recognition
