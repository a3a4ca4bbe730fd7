// Checkpoints that cannot be accounted for, older checkpoints of the song,
// and the identity a checkpoint's tasks were bought under.
#include <gtest/gtest.h>

#include "common/atomic_write.h"
#include "recognition/checkpoint_state.h"
#include "recognition/recognition_fixture.h"
#include "recognition/song_recognition.h"
#include "support/failure_text.h"

namespace kelvo::testkit {
namespace {

using CheckpointTest = RecognitionTest;

// The model name goes in before the last extension, so the model's file sits next to the base
// file. A name that is not accepted throws instead of giving a path.
TEST(CheckpointForModel, NamesTheModelFileBesideTheBase) {
  EXPECT_EQ(recognition::checkpoint_for_model("/c/abc.cloud.partial.json", "lyrics-service"),
            std::filesystem::path("/c/abc.cloud.partial.lyrics-service.json"));
  EXPECT_EQ(failure_text([] { recognition::checkpoint_for_model("/c/abc.cloud.partial.json", "whisper"); }),
            "识别服务配置无效。");
}

TEST(Unsettled, TellsOpenPaidTasksApart) {
  struct Case {
    const char* chunk;
    bool unsettled;
  };
  // A chunk is open when it has a non-empty taskId with neither cues nor terminalFailed, or when
  // submissionUnconfirmed is set, which cues do not cancel. The presence of the cues key is what
  // counts, so even null closes a task, while a plain "failed" does not.
  std::vector<Case> cases = {
      {R"({"requestKey": "k"})", false},
      {R"({"requestKey": "k", "taskId": "t"})", true},
      {R"({"taskId": "t", "terminalFailed": true})", false},
      {R"({"taskId": "t", "cues": null})", false},
      {R"({"taskId": ""})", false},
      {R"({"submissionUnconfirmed": true})", true},
      {R"({"submissionUnconfirmed": true, "cues": []})", true},
      {R"({"failed": true, "taskId": "t"})", true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.chunk);
    // Chunk 0 is settled in every case, so a true result has to come from chunk 1 and a scan that
    // stops at the first entry would be caught.
    Json state{{"chunks", Json{{"0", Json::parse(R"({"cues": []})")}, {"1", Json::parse(each.chunk)}}}};
    EXPECT_EQ(recognition::_unsettled(state), each.unsettled);
  }
  EXPECT_FALSE(recognition::_unsettled(Json::object()));
}

TEST_F(CheckpointTest, AnOlderCheckpointWithAnOpenTaskBlocksTheRun) {
  struct Case {
    const char* name;
    const char* chunk;
    bool blocks;
  };
  // The base file, another model's partial file and the .cloud.json file all block while a task in
  // them is open. A name that merely begins alike (.cloudy.txt) and a repair checkpoint do not,
  // even with the same open task.
  std::vector<Case> cases = {
      {".cloud.partial.json", R"({"taskId": "t-1"})", true},
      {".cloud.partial.whisper-api.json", R"({"submissionUnconfirmed": true})", true},
      {".cloud.json", R"({"taskId": "t-1"})", true},
      {".cloud.partial.json", R"({"taskId": "t-1", "terminalFailed": true})", false},
      {".cloud.partial.json", R"({"taskId": "t-1", "cues": []})", false},
      {".cloudy.txt", R"({"taskId": "t-1"})", false},
      {".repair-0123456789abcdef01234567.json", R"({"taskId": "t-1"})", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.name) + " " + each.chunk);
    // Charges, requests and files would otherwise carry over from one case to the next and spoil
    // the counts below.
    sim().reset();
    std::filesystem::remove_all(base().parent_path());
    std::filesystem::path older = base().parent_path() / (std::string(kMediaId) + each.name);
    write_cache(older, Json{{"chunks", Json{{"0", Json::parse(each.chunk)}}}});
    // The default trims would use up all 50 s of this song. With both at zero the run can go
    // through, so a failure comes from the older file.
    std::string failure = failure_text([&] { run(quiet_song(50), settings(Json{{"trimHead", 0}, {"trimTail", 0}})); });
    if (each.blocks) {
      EXPECT_EQ(failure, "此歌曲还有旧任务待核对，请先处理，避免重复识别。");
      EXPECT_EQ(requests(), 0u);
      // The refusal has to come before the run writes a checkpoint of its own.
      EXPECT_FALSE(std::filesystem::exists(model_file()));
    } else {
      EXPECT_EQ(failure, "(no failure)");
      EXPECT_EQ(charged(), 1);
    }
  }
}

TEST_F(CheckpointTest, UnaccountableCheckpointsStopBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* message;
  };
  std::vector<Case> cases = {
      {"oversized",
       [](const std::filesystem::path& path) {
         write_file(path, "{}");
         // The file is padded to one byte past the limit and is then no longer valid JSON.
         // Expecting the size message rather than the unreadable one shows that the size is
         // checked before parsing.
         std::filesystem::resize_file(path, recognition::kMaxCheckpointBytes + 1);
       },
       "云端恢复记录过大，已停止新提交。请先核对平台任务。"},
      {"empty", [](const std::filesystem::path& path) { write_file(path, ""); },
       "云端恢复记录无法读取，已停止提交以避免重复计费。"},
      {"not json", [](const std::filesystem::path& path) { write_file(path, "{\"chunks\":"); },
       "云端恢复记录无法读取，已停止提交以避免重复计费。"},
      {"array", [](const std::filesystem::path& path) { write_file(path, "[]"); },
       "云端恢复记录格式无效，已停止提交以避免重复计费。"},
      {"chunks array", [](const std::filesystem::path& path) { write_file(path, R"({"chunks":[]})"); },
       "云端分段恢复记录格式无效，已停止提交以避免重复计费。"},
      {"chunk not object", [](const std::filesystem::path& path) { write_file(path, R"({"chunks":{"0":"x"}})"); },
       "云端分段恢复记录格式无效，已停止提交以避免重复计费。"},
  };
  for (const Case& each : cases) {
    // The same damage has to stop the run whether it sits in the file this model would resume or
    // in the base file beside it.
    for (bool own : {true, false}) {
      SCOPED_TRACE(std::string(each.what) + (own ? " model checkpoint" : " older checkpoint"));
      sim().reset();
      std::filesystem::remove_all(base().parent_path());
      std::filesystem::create_directories(base().parent_path());
      std::filesystem::path file = own ? model_file() : base();
      each.make(file);
      auto size = std::filesystem::file_size(file);
      // This song is also too short for the default trims, so getting the checkpoint's message
      // means that checkpoints are read before the length is judged.
      EXPECT_EQ(failure_text([&] { run(quiet_song(50), settings()); }), each.message);
      EXPECT_EQ(requests(), 0u);
      EXPECT_EQ(std::filesystem::file_size(file), size) << "the checkpoint is left as it was";
    }
  }
}

TEST_F(CheckpointTest, IdentityDecidesWhetherACheckpointIsResumed) {
  Json config = settings(Json{{"trimHead", 0}, {"trimTail", 0}});
  std::string url = sim().http_url();
  // In order: service URL, customer id, region, fingerprint, head trim, tail trim. The full form
  // adds the language as a seventh entry.
  Json six = Json::array({url, 1001, "beijing", "fp-1", 0, 0});
  Json cues = Json::parse(R"([{"start": 3.0, "end": 4.0, "text": "旧的"}])");

  // Written before the language was recorded: resumed, language appended.
  write_cache(model_file(), Json{{"identity", six}, {"chunks", Json{{"0", Json{{"requestKey", "k"}, {"cues", cues}}}}}});
  Json result = run(quiet_song(50), config);
  EXPECT_EQ(result[0]["text"], "旧的");
  // Chunk 0 already has its cues, so the run answers from the file and contacts nobody.
  EXPECT_EQ(requests(), 0u);
  Json full = six;
  full.push_back("zh");
  EXPECT_EQ(checkpoint()["identity"], full);

  // Another region, unfinished: refused.
  Json other = full;
  other[2] = "singapore";
  // The task id without cues makes the chunk open. Starting over here could pay for the same audio
  // twice, so the run refuses instead of replacing the file.
  write_cache(model_file(), Json{{"identity", other}, {"chunks", Json{{"0", Json{{"requestKey", "k"}, {"taskId", "t"}}}}}});
  EXPECT_EQ(failure_text([&] { run(quiet_song(50), config); }), "此歌曲还有原账号或区域的任务，请使用原配置继续。");
  EXPECT_EQ(requests(), 0u);

  // The settled summary: a fresh run with new keys.
  Json summary = Json::parse(R"({"version": 1, "model": "lyrics-service", "fingerprint": "fp-0", "chunkSeconds": 600,
                                 "complete": true, "completedAt": 1.5, "chunks": {}})");
  // The summary has no identity and another fingerprint, yet it does not lead to a refusal: its
  // chunks are empty, so no paid task is left open.
  write_cache(model_file(), summary);
  run(quiet_song(50), config);
  EXPECT_EQ(charged(), 1);
  EXPECT_EQ(checkpoint()["identity"], full);
  EXPECT_EQ(checkpoint()["complete"], true);
}

}  // namespace
}  // namespace kelvo::testkit
