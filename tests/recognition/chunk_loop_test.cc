// The chunk loop against the gateway simulator over real sockets, with real
// quiet songs: offsets, trims, upload headers, progress and job fields.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/cancelled.h"
#include "recognition/recognition_fixture.h"

namespace kelvo::testkit {
namespace {

using ChunkLoopTest = RecognitionTest;

// What one upload is expected to carry. Headers are compared as exact text, so "0", sent when a
// trim does not fall on this chunk, differs from "0.0", a configured trim of zero.
struct UploadSeen {
  const char* head;
  const char* tail;
  const char* source;
  double first_cue_start;  // the simulator's cue at 1.0 s, on the song's timeline
};

Json uploads(GatewaySim& sim) {
  Json seen = Json::array();
  // The state is held in a variable because a loop directly over sim.state()["tasks"] could keep a
  // reference into a temporary that is already destroyed.
  Json state = sim.state();
  for (const Json& task : state["tasks"]) seen.push_back(task["upload"]);
  return seen;
}

// 1250 s less 20 s at the head and 30 s at the tail leaves 1200 s, or two chunks of 600 s. The
// first source spans 20 + 600 = 620 s, the second 600 + 30 = 630 s. A cue at 1.0 s of an upload
// lands at 20 + 1 = 21 s in the first chunk and at 620 + 1 = 621 s in the second.
TEST_F(ChunkLoopTest, SongOf1250SecondsIsTwoFullChunksWithTheTrimsAtTheEnds) {
  Json progress = Json::array();
  // The job is read inside the callback, so its progress fields have to be up to date by the time
  // the partial cues are handed over.
  on_partial_ = [&](const Json& cues, double covered) {
    Json job = job_->snapshot();
    progress.push_back(Json{{"progress", job["progress"]},
                            {"recognizedUntil", job["recognizedUntil"]},
                            {"processedSeconds", job["processedSeconds"]},
                            {"covered", covered},
                            {"cues", cues.size()}});
  };
  Json cues = run(quiet_song(1250), settings());

  std::vector<UploadSeen> expected = {{"20.0", "0", "620.0", 21.0}, {"0", "30.0", "630.0", 621.0}};
  Json seen = uploads(sim());
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i]["X-Trim-Head"], expected[i].head);
    EXPECT_EQ(seen[i]["X-Trim-Tail"], expected[i].tail);
    EXPECT_EQ(seen[i]["X-Source-Seconds"], expected[i].source);
    EXPECT_EQ(seen[i]["X-Region"], "beijing");
    EXPECT_EQ(seen[i]["X-Language"], "zh");
    // 600 s of 16 kHz mono 16-bit samples after a header of a few dozen bytes.
    EXPECT_GT(seen[i]["bytes"].get<std::size_t>(), 600u * 16000 * 2);
    // The samples take 19,200,000 bytes. With 200 bytes of slack, a chunk too long by only 0.01 s
    // (320 bytes) already fails.
    EXPECT_LT(seen[i]["bytes"].get<std::size_t>(), 600u * 16000 * 2 + 200);
    EXPECT_EQ(cues[i]["start"].get<double>(), expected[i].first_cue_start);
    EXPECT_EQ(cues[i]["end"].get<double>(), expected[i].first_cue_start + 1.5);
    EXPECT_EQ(cues[i]["line"], i);
    // The simulator's words at 1.0-1.8 and 1.8-2.5 s of the upload.
    ASSERT_EQ(cues[i]["words"].size(), 2u);
    EXPECT_EQ(cues[i]["words"][0]["start"].get<double>(), expected[i].first_cue_start);
    // 0.8 and 1.8 have no exact binary form and the added offset may round, hence the tolerant
    // comparison. The whole and half seconds around it are exact.
    EXPECT_DOUBLE_EQ(cues[i]["words"][0]["end"].get<double>(), expected[i].first_cue_start + 0.8);
    EXPECT_EQ(cues[i]["words"][1]["end"].get<double>(), expected[i].first_cue_start + 1.5);
    EXPECT_EQ(cues[i]["words"][1]["text"], "句");
  }
  // The second chunk starts 620 s into the song; so do its words.
  EXPECT_GT(cues[1]["words"][0]["start"].get<double>(), 620.0);
  // The seconds are positions in the song with the head trim included: 20 + 600 = 620, then 620 +
  // 600 = 1220. They stop 30 s short of the duration because the trimmed tail is not recognised.
  EXPECT_EQ(progress, Json::parse(R"([
      {"progress": 47, "recognizedUntil": 620.0, "processedSeconds": 620.0, "covered": 620.0, "cues": 1},
      {"progress": 92, "recognizedUntil": 1220.0, "processedSeconds": 1220.0, "covered": 1220.0, "cues": 2}])"));

  Json job = job_->snapshot();
  EXPECT_EQ(job["duration"], 1250.0);
  EXPECT_EQ(job["cloudModel"], "lyrics-service");
  EXPECT_EQ(job["cloudModelLabel"], "云端识别");
  EXPECT_EQ(job["cloudCheckpointName"], std::string(kMediaId) + ".cloud.partial.lyrics-service.json");
  EXPECT_EQ(job["message"], "云端识别中");

  Json stored = checkpoint();
  EXPECT_EQ(stored["identity"], Json::parse(R"([")" + sim().http_url() + R"(", 1001, "beijing", "fp-1", 20.0, 30.0, "zh"])"));
  EXPECT_EQ(stored["complete"], true);
  EXPECT_EQ(stored["chunks"].size(), 2u);
  // Saved words are already on the song's timeline (620 + 1.8), so a resumed run must not add the
  // chunk's offset again.
  EXPECT_DOUBLE_EQ(stored["chunks"]["1"]["cues"][0]["words"][1]["start"].get<double>(), 621.8);
  EXPECT_FALSE(std::filesystem::exists(base())) << "the base name is never written";
}

// 1250.5 s less 50 s of trims leaves 1200.5 s: chunks of 600, 600 and 0.5 s. The tail trim goes to
// the last chunk, whose source is 0.5 + 30 = 30.5 s, and the middle chunk carries no trim.
TEST_F(ChunkLoopTest, SongOf1250AndAHalfSecondsEndsWithAHalfSecondChunkCarryingTheTail) {
  run(quiet_song(1250.5), settings());
  Json seen = uploads(sim());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["X-Trim-Head"], "0");
  EXPECT_EQ(seen[1]["X-Trim-Tail"], "0");
  // The text is "600" and not "600.0": the decimal point appears in the chunks that a configured
  // trim is added to.
  EXPECT_EQ(seen[1]["X-Source-Seconds"], "600");
  EXPECT_EQ(seen[2]["X-Trim-Head"], "0");
  EXPECT_EQ(seen[2]["X-Trim-Tail"], "30.0");
  EXPECT_EQ(seen[2]["X-Source-Seconds"], "30.5");
  // Half a second is 8000 samples of 2 bytes. The 30 s of trimmed tail are declared in the headers
  // but not uploaded.
  EXPECT_GT(seen[2]["bytes"].get<std::size_t>(), 8000u * 2);
  EXPECT_LT(seen[2]["bytes"].get<std::size_t>(), 8000u * 2 + 200);
  EXPECT_EQ(job_->snapshot()["recognizedUntil"], 1220.5);
  EXPECT_EQ(job_->snapshot()["progress"], 92);
}

// 650 s less 50 s is exactly one full chunk, which then carries both trims. At 50 s the trims
// leave nothing, and zero seconds is refused as well.
TEST_F(ChunkLoopTest, ShortSongIsOneChunkWithBothTrimsOrTooShort) {
  run(quiet_song(650), settings());
  Json seen = uploads(sim());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["X-Trim-Head"], "20.0");
  EXPECT_EQ(seen[0]["X-Trim-Tail"], "30.0");
  EXPECT_EQ(seen[0]["X-Source-Seconds"], "650.0");

  // The first run's requests and finished checkpoint must be gone before the second run is judged.
  sim().reset();
  std::filesystem::remove(model_file());
  try {
    run(quiet_song(50), settings());
    FAIL() << "a song shorter than its trims ran";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "音频不足首尾裁剪时长，请在云端账号中减小裁剪秒数。");
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(ChunkLoopTest, TrimsGivenAsTextAndZeroTrims) {
  // A trim given as text is accepted with blanks around it and is sent as a number, " 0 " becoming
  // "0.0".
  run(quiet_song(50), settings(Json{{"trimHead", " 0 "}, {"trimTail", 0}, {"language", "yue"}, {"region", "singapore"}}));
  Json seen = uploads(sim());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["X-Trim-Head"], "0.0");
  EXPECT_EQ(seen[0]["X-Trim-Tail"], "0.0");
  EXPECT_EQ(seen[0]["X-Source-Seconds"], "50.0");
  EXPECT_EQ(seen[0]["X-Region"], "singapore");
  EXPECT_EQ(seen[0]["X-Language"], "yue");
}

TEST_F(ChunkLoopTest, BadSettingsFailBeforeAnythingIsSentOrSaved) {
  struct Case {
    Json changes;
    const char* message;
  };
  // The text "nan" is listed besides "abc" because number parsers commonly accept it, and NaN
  // compares false with both limits, so a test for out-of-range values alone would let it through.
  std::vector<Case> cases = {
      {{{"model", "other"}}, "请使用云端账号登录识别服务。"},
      {{{"serviceUrl", "http://127.0.0.2:1"}}, "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。"},
      {{{"key", "short"}}, "请登录云端识别服务。"},
      {{{"region", "tokyo"}}, "请重新登录服务并选择区域。"},
      {{{"customerId", 0}}, "请重新登录服务并选择区域。"},
      {{{"customerId", nullptr}}, "请重新登录服务并选择区域。"},
      {{{"trimHead", 600.5}}, "首尾裁剪秒数无效。"},
      {{{"trimTail", -1}}, "首尾裁剪秒数无效。"},
      {{{"trimTail", "abc"}}, "首尾裁剪秒数无效。"},
      {{{"trimHead", "nan"}}, "首尾裁剪秒数无效。"},
      {{{"language", "fr"}}, "识别语言无效"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.changes.dump());
    try {
      run(quiet_song(50), settings(each.changes));
      ADD_FAILURE() << "ran";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), each.message);
    }
  }
  // There is no reset inside the loop, so these two counts cover all the cases together.
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(saves_, 0);
}

TEST_F(ChunkLoopTest, MalformedSegmentsFailTheRunAndSaveNoCues) {
  // The faults sit in the times, the text, the words list or a single word. One bad word is enough
  // to reject the whole answer, since cues from a half-read answer would mark the chunk as done.
  const char* cases[] = {
      R"({"end": 2, "text": "a"})",
      R"({"start": "1", "end": 2, "text": "a"})",
      R"({"start": 1, "end": null, "text": "a"})",
      R"({"start": 1, "end": 2})",
      R"({"start": 1, "end": 2, "text": 5})",
      R"("a line")",
      R"({"start": 1, "end": 2, "text": "a", "words": {"start": 1, "end": 2}})",
      R"({"start": 1, "end": 2, "text": "a", "words": [1.5]})",
      R"({"start": 1, "end": 2, "text": "a", "words": [{"start": 1, "text": "a"}]})",
      R"({"start": 1, "end": 2, "text": "a", "words": [{"start": "1", "end": 2, "text": "a"}]})",
      R"({"start": 1, "end": 2, "text": "a", "words": [{"start": 1, "end": 1.5}, {"end": 2}]})",
  };
  for (const char* segment : cases) {
    SCOPED_TRACE(segment);
    sim().reset();
    std::filesystem::remove(model_file());
    // A good line first: nothing of the answer may be kept.
    Json segments = Json::array({Json{{"start", 0.5}, {"end", 0.9}, {"text", "好"}}, Json::parse(segment)});
    sim().script(Json{{"statuses", Json::array({"complete"})}, {"cues", segments}});
    try {
      run(quiet_song(50), settings(Json{{"trimHead", 0}, {"trimTail", 0}}));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "服务返回无效结果，请联系管理员。");
    }
    Json stored = checkpoint();
    // The key itself must be absent: a chunk with a cues key counts as settled whatever its value,
    // and the paid task would not be polled again.
    EXPECT_FALSE(stored["chunks"]["0"].contains("cues"));
    EXPECT_EQ(stored["chunks"]["0"]["taskId"], sim().state()["tasks"][0]["id"]) << "the task stays for the next run";
    EXPECT_FALSE(stored.contains("complete"));
  }
}

TEST_F(ChunkLoopTest, PollsOncePerSecondAndACancelBetweenPollsKeepsTheTask) {
  // The one status is repeated for later polls, so the task does not finish and the cancel is what
  // ends the run.
  sim().script(Json{{"statuses", Json::array({"running"})}});
  // The cancel comes once the simulator has taken the third poll, so it
  // falls into a wait between polls whatever the machine's load.
  std::atomic<int> polls_at_cancel{0};
  // Lets the canceller leave when the run ends before a third poll; without it the join below
  // would wait forever.
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    while (!ended) {
      Json tasks = sim().state()["tasks"];
      if (!tasks.empty() && tasks[0]["polls"].get<int>() >= 3) {
        job_->cancel = true;
        // Read again after the flag is set, because a poll may have come in since the check above
        // and the bound below has to include it.
        polls_at_cancel = sim().state()["tasks"][0]["polls"].get<int>();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // EXPECT and not ASSERT, so that a failure still reaches the join. Leaving the test with a
  // joinable std::thread would terminate the whole process.
  EXPECT_THROW(run(quiet_song(50), settings(Json{{"trimHead", 0}, {"trimTail", 0}})), Cancelled);
  ended = true;
  canceller.join();
  Json state = sim().state();
  // A second at least between polls, as the simulator took them (a busy
  // machine only makes the gaps longer).
  std::vector<double> polled_at;
  for (const Json& request : state["requests"]) {
    if (request["route"] == "poll") polled_at.push_back(request["at"].get<double>());
  }
  ASSERT_GE(polled_at.size(), 3u);
  // The limit of 0.99 leaves 10 ms for differences between the wait and the simulator's time
  // stamps.
  for (std::size_t i = 1; i < polled_at.size(); ++i) EXPECT_GE(polled_at[i] - polled_at[i - 1], 0.99) << i;
  ASSERT_EQ(state["tasks"].size(), 1u);
  // At most a poll already under way when the flag was set; none after.
  EXPECT_LE(state["tasks"][0]["polls"].get<int>(), polls_at_cancel.load() + 1);
  Json stored = checkpoint();
  EXPECT_EQ(stored["chunks"]["0"]["taskId"], state["tasks"][0]["id"]);
  EXPECT_FALSE(stored["chunks"]["0"].contains("cues"));
  EXPECT_FALSE(stored.contains("complete"));
}

}  // namespace
}  // namespace kelvo::testkit
