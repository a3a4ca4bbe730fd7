/*
 * Sets up the surroundings for cloud recognition tests: one gateway simulator and a set of silent
 * songs shared by the whole test program, plus a cache folder, job and save counter for each test.
 * run() gives the recognizer a reader and a saver working on that folder, with hooks around each
 * write, so a test can lose a write or stop right after it and then run again on what is on disk.
 * Because the simulator outlives each test, SetUp() resets and rescripts it first.
 */
#include "recognition/recognition_fixture.h"

#include <map>

#include "common/atomic_write.h"
#include "common/number_text.h"
#include "recognition/song_recognition.h"
#include "support/media_fixtures.h"

namespace kelvo::testkit {
namespace {

// Created by the first suite and kept until the program exits, so later suites reuse the same
// simulator.
std::unique_ptr<GatewaySim> shared_sim;
std::unique_ptr<TempDir> media_dir;
// References to map elements survive later insertions, which lets quiet_song() return one.
std::map<double, std::filesystem::path> songs;

}  // namespace

const std::filesystem::path& quiet_song(double seconds) {
  if (!media_dir) media_dir = std::make_unique<TempDir>();
  auto found = songs.find(seconds);
  if (found != songs.end()) return found->second;
  std::filesystem::path path = media_dir->path() / ("quiet-" + number_text(seconds) + ".wav");
  make_silence(path, seconds, 1000);
  return songs.emplace(seconds, path).first->second;
}

Json read_json_or_null(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports a bad path as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  Json value = parse_json_or_discarded(read_file(path));
  return value.is_discarded() ? Json() : value;
}

void RecognitionTest::SetUpTestSuite() {
  if (!shared_sim) shared_sim = std::make_unique<GatewaySim>();
}

void RecognitionTest::TearDownTestSuite() {}

GatewaySim& RecognitionTest::sim() { return *shared_sim; }

void RecognitionTest::SetUp() {
  sim().reset();
  sim().script(Json{{"statuses", Json::array({"complete"})}});
  std::filesystem::create_directories(base().parent_path());
  job_ = std::make_unique<library::Job>("job-1");
}

Json RecognitionTest::settings(const Json& changes) const {
  Json config{{"model", "lyrics-service"},
              {"serviceUrl", shared_sim->http_url()},
              {"key", "token_abcdefghijklmnopqrstuvwxyz"},
              {"region", "beijing"},
              {"customerId", 1001}};
  for (const auto& [name, value] : changes.items()) config[name] = value;
  return config;
}

std::filesystem::path RecognitionTest::base() const {
  return dir_.path() / "song-cache-v3" / (std::string(kMediaId) + ".cloud.partial.json");
}

std::filesystem::path RecognitionTest::model_file() const {
  return dir_.path() / "song-cache-v3" / (std::string(kMediaId) + ".cloud.partial.lyrics-service.json");
}

Json RecognitionTest::run(const std::filesystem::path& song, const Json& config, bool force) {
  // A throw from before_save_ skips both the write and the count. after_save_ runs after the
  // count, so saves_ there is the number of the write just made, starting at 1.
  auto save = [this](const std::filesystem::path& path, const Json& value) {
    if (before_save_) before_save_(value);
    write_cache(path, value);
    ++saves_;
    if (after_save_) after_save_(value);
  };
  recognition::OnPartial partial;
  // Without on_partial_ the recognizer gets an empty callback.
  if (on_partial_) partial = [this](const Json& cues, double covered) { on_partial_(cues, covered); };
  return recognition::recognize(song, config, *job_, base(), read_json_or_null, save, "fp-1", force, partial);
}

Json RecognitionTest::run_loop(const std::filesystem::path& song, const Json& config,
                               const std::filesystem::path& checkpoint) {
  // This saver bypasses the hooks and does not change saves_.
  return recognition::recognize_in_chunks(song, config, *job_, checkpoint, read_json_or_null,
                                   [](const std::filesystem::path& path, const Json& value) { write_cache(path, value); },
                                   "fp-1");
}

}  // namespace kelvo::testkit
