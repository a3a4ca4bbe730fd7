// A song cache folder, a job and a gateway simulator for cloud recognition
// tests, with quiet songs made by ffmpeg once per test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "library/job.h"
#include "support/gateway_sim_process.h"
#include "support/temp_dir.h"

namespace kelvo::testkit {

// Quiet mono WAV songs at 1000 Hz (small files, exact durations).
const std::filesystem::path& quiet_song(double seconds);

// The contract of the runner's reader: null for a missing, unreadable or
// invalid file.
Json read_json_or_null(const std::filesystem::path& path);

class RecognitionTest : public ::testing::Test {
 protected:
  static constexpr const char* kMediaId = "0123456789abcdef0123456789abcdef";

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Settings for the simulator with the default trims unless changed.
  Json settings(const Json& changes = Json::object()) const;

  std::filesystem::path base() const;        // <id>.cloud.partial.json
  std::filesystem::path model_file() const;  // <id>.cloud.partial.lyrics-service.json

  // recognition::recognize with the harness's reader and saver.
  Json run(const std::filesystem::path& song, const Json& config, bool force = false);
  // The chunk loop directly on `checkpoint`.
  Json run_loop(const std::filesystem::path& song, const Json& config, const std::filesystem::path& checkpoint);

  Json checkpoint() const { return read_json_or_null(model_file()); }
  int charged() { return sim().state()["charged"].get<int>(); }
  std::size_t requests() { return sim().state()["requests"].size(); }

  static GatewaySim& sim();

  TempDir dir_;
  std::unique_ptr<library::Job> job_;
  // Called after every successful write of the checkpoint (may throw).
  std::function<void(const Json&)> after_save_;
  // Called before each write; throwing loses that write.
  std::function<void(const Json&)> before_save_;
  std::function<void(const Json&, double)> on_partial_;
  int saves_ = 0;
};

}  // namespace kelvo::testkit
