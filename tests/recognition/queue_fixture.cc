/*
 * Runs the library's queue and the job runner in a temporary folder, with test scripts in place of
 * cloud recognition. A submitted song passes from the library's worker through the run callback to
 * the runner, which calls the script that the test has set. Library and runner share the media and
 * job registries, and the waiting helpers poll until a job or the whole queue has come to rest.
 * Scripts are looked up at call time, so a test may set them after construction but before the job
 * runs.
 */
#include "queue_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/atomic_write.h"
#include "common/process.h"

namespace kelvo::recognition {

using namespace std::chrono_literals;

namespace {

// Keeps a reference to the script, not a copy, so a test can assign or change it after the runner
// is built. With no script set the call throws, so a forgotten script does not pass as an empty
// result.
Recognizer scripted(Script& script) {
  return [&script](const std::string& path, const Json& config, library::Job& job,
                   const std::filesystem::path& checkpoint, const ReadCheckpoint&, const SaveCheckpoint& save,
                   const std::string& fingerprint, bool force, const OnPartial& on_partial) -> Json {
    if (!script) throw std::runtime_error("no recognizer script");
    RecognizerCall call{path, config, job, checkpoint, save, fingerprint, force, on_partial};
    return script(call);
  };
}

}  // namespace

library::SubmitOptions cloud_options() {
  library::SubmitOptions options;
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

// The segments and the LRC text describe the same line: 0.5 s gives the stamp 00:00.50 and the end
// at 2.0 s gives the closing 00:02.00.
Json lyrics(const std::string& text) {
  return Json{{"segments", Json::array({cue(0.5, 2.0, text)})},
              {"lrc", "[00:00.50]" + text + "\n[00:02.00]"},
              {"engine", "manual"},
              {"language", "zh"}};
}

QueueFixture::QueueFixture() {
  library::LibraryCollaborators collaborators;
  collaborators.file = dir_.path() / "song-library-v1.json";
  collaborators.cache = cache_dir();
  // Also stores the path under its id in the media registry, which the runner is given as well.
  collaborators.register_media = [this](const std::string& path) {
    Json record = testkit::registration_of(path);
    media.put(record["id"].get<std::string>(), record["path"].get<std::string>());
    return record;
  };
  collaborators.jobs = &jobs;
  collaborators.save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
  collaborators.save_text = [](const std::filesystem::path& file, const std::string& text) {
    write_cache_text(file, text);
  };
  collaborators.scan = [](const std::string&, const Json&) -> Json { return nullptr; };
  // Looks only for a key, so an empty cloud object is refused while test_cloud() passes.
  collaborators.check_cloud = [](const Json& cloud) {
    if (!cloud.contains("key")) throw std::runtime_error("请使用云端账号登录识别服务。");
  };
  // run_override is checked for each item. Otherwise runner_ is used, which is still null while
  // the library is being built, so no job may be queued before the constructor ends.
  collaborators.run = [this](library::QueueItem& item) {
    if (run_override) return run_override(item);
    runner_->run_job(*item.job, item.path, item.language, item.reference, item.force, item.quality, item.engine,
                     item.cloud);
  };
  library_ = std::make_unique<library::SongLibrary>(std::move(collaborators));
  RunnerDeps deps = default_runner_deps();
  deps.recognize_song = scripted(song_script);
  deps.recognize_clip = scripted(clip_script);
  runner_ = std::make_unique<JobRunner>(*library_, cache_dir(), media, jobs, std::move(deps));
}

QueueFixture::~QueueFixture() {
  // Stop every job so that the worker and the repair threads can end.
  for (const auto& [id, job] : jobs.items()) job->cancel = true;
  // The library's run callback uses runner_, so the library has to go before the runner.
  library_.reset();
  runner_.reset();
}

std::string QueueFixture::add_song(const std::string& name, int seconds) {
  make_song(media_path(name), name, seconds);
  Json added = library_->add(Json::array({media_path(name).string()}));
  EXPECT_TRUE(added["errors"].empty()) << added.dump();
  return added["added"][0].get<std::string>();
}

// Gives up after 800 rounds of 25 ms, about 20 s, and then returns the record as it stands.
Json QueueFixture::wait_terminal(const library::JobPtr& job) {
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
    {
      // The inner block frees the mutex before the sleep, so the worker can go on between two
      // checks.
      std::lock_guard<std::recursive_mutex> lock(library_->mutex());
      if (!library_->recognition_busy()) return;
    }
    std::this_thread::sleep_for(25ms);
  }
  ADD_FAILURE() << "queue did not become idle";
}

}  // namespace kelvo::recognition
