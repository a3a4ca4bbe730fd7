// The job runner: previews, the final result and its commit, the settled
// summary, hand corrections made during a run and late cancels.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/atomic_write.h"
#include "common/cancelled.h"
#include "common/hashing.h"
#include "lyrics/cache_record.h"
#include "queue_fixture.h"
#include "support/temp_dir.h"

namespace kelvo::recognition {
namespace {

using namespace std::chrono_literals;

// Parsing the text first means the tests compare values, so spacing in the file does not matter.
Json read_json_file(const std::filesystem::path& file) { return parse_json(testkit::read_file(file)); }

// Follows one cloud job from submission to its stored record. The script stands in for the
// recognizer and takes a snapshot after each preview, because the finished job drops its partial
// result and the previews could not be examined afterwards.
TEST(RunJob, PreviewsThenCommitAndSettledSummary) {
  QueueFixture fixture;
  auto& queue = fixture.queue();
  const std::string id = fixture.add_song("a.mp3");
  std::vector<Json> previews;
  fixture.song_script = [&](RecognizerCall& call) {
    EXPECT_EQ(call.checkpoint, fixture.cache_dir() / (id + ".cloud.partial.json"));
    // The language is part of the hashed text, so the same song recognized in another language
    // gets a different fingerprint.
    EXPECT_EQ(call.fingerprint, sha256_hex("cloud-v1|yue"));
    EXPECT_EQ(call.config["language"], "yue");
    // The duration set here is the ceiling for later preview positions. The label comes back as
    // the final result's "model", while "cloudModel" is carried over under its own name.
    call.job.update(Json{{"duration", 2.5}, {"cloudModel", "lyrics-service"}, {"cloudModelLabel", "云端识别"}});
    // Leaves a chunk in the model's own checkpoint, so the empty "chunks" expected at the end
    // proves that the summary replaced this content instead of merging with it.
    call.save(call.checkpoint.parent_path() / (id + ".cloud.partial.lyrics-service.json"),
              Json{{"chunks", Json{{"0", "done"}}}});
    Json first = Json::array({cue(0.0, 1.5, "一")});
    call.on_partial(first, 1.23456);
    previews.push_back(call.job.snapshot());
    // The cues overlap on purpose: the first ends at 1.5 and the second starts at 1.4, which tells
    // the clipped preview apart from the untouched final result.
    Json cues = Json::array({cue(0.0, 1.5, "一"), cue(1.4, 2.4, "二")});
    // This one flag is what the final "reviewCount" of 1 counts.
    cues[1]["review"] = true;
    call.on_partial(cues, 9.0);  // beyond the duration
    previews.push_back(call.job.snapshot());
    return cues;
  };
  SubmitOptions options = cloud_options();
  options.language = "yue";
  options.quality = "precise";
  options.realtime = true;
  JobPtr job = queue.submit(id, options);
  Json record = fixture.wait_terminal(job);

  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0]["partialRevision"], 1);
  // Positions are rounded to three decimals: 1.23456 becomes 1.235.
  EXPECT_EQ(previews[0]["recognizedUntil"], 1.235);
  EXPECT_EQ(previews[0]["processedSeconds"], 1.235);
  EXPECT_EQ(previews[1]["partialRevision"], 2);
  // The reported 9.0 is held to the job's duration of 2.5.
  EXPECT_EQ(previews[1]["recognizedUntil"], 2.5);
  EXPECT_EQ(previews[1]["partialCueCount"], 2);
  const Json& preview = previews[1]["partialResult"];
  EXPECT_EQ(preview["segments"][0]["end"], 1.4);  // cut at the next start
  // Each cue contributes its start time, and a bare closing stamp marks where the last one ends:
  // 0.0, 1.4, then 2.4.
  EXPECT_EQ(preview["lrc"], "[00:00.00]一\n[00:01.40]二\n[00:02.40]");
  EXPECT_EQ(preview["model"], "正在识别");
  EXPECT_EQ(preview["complete"], false);
  EXPECT_EQ(preview["recognitionPreview"], true);
  EXPECT_EQ(preview["quality"], "precise");
  EXPECT_EQ(preview["requestedQuality"], "precise");
  EXPECT_EQ(preview["effectiveQuality"], "precise");
  EXPECT_EQ(preview["alignmentVersion"], 6);
  EXPECT_EQ(preview["recognitionVersion"], 6);
  std::vector<std::string> members;
  for (const auto& [name, value] : preview.items()) members.push_back(name);
  // Compares order as well as names, so adding, dropping or moving a member of the preview fails
  // here.
  EXPECT_EQ(members, (std::vector<std::string>{"segments", "lrc", "model", "engine", "language", "recognizedUntil",
                                               "complete", "recognitionPreview", "quality", "requestedQuality",
                                               "effectiveQuality", "alignmentVersion", "recognitionVersion"}));

  EXPECT_EQ(record["status"], "complete");
  EXPECT_EQ(record["message"], "云端识别完成，已保存歌曲缓存");
  EXPECT_EQ(record["progress"], 100);
  // The preview is cleared once the job ends; the lyrics are then found under "result".
  EXPECT_EQ(record["partialResult"], nullptr);
  EXPECT_EQ(record["cueCount"], 2);
  EXPECT_EQ(record["requestedQuality"], "precise");
  // The request stays on record as "precise", but the final record reports "balanced" as the
  // quality in effect, unlike the previews, which repeat the requested one.
  EXPECT_EQ(record["effectiveQuality"], "balanced");
  const Json& result = record["result"];
  EXPECT_EQ(result["segments"][0]["end"], 1.5);  // the final result is not stitched or clipped
  EXPECT_EQ(result["lrc"], "[00:00.00]一\n[00:01.40]二\n[00:02.40]");
  EXPECT_EQ(result["model"], "云端识别");
  EXPECT_EQ(result["cloudModel"], "lyrics-service");
  EXPECT_EQ(result["engine"], "cloud");
  EXPECT_EQ(result["language"], "yue");
  EXPECT_EQ(result["local_only"], false);
  EXPECT_EQ(result["reviewCount"], 1);

  // Reads the cache folder directly, so this checks what was committed and not merely what the job
  // reports.
  std::optional<Json> stored = lyrics::read_record(fixture.cache_dir(), id);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["fingerprint"], sha256_hex("cloud-v1|yue"));
  EXPECT_EQ((*stored)["result"]["segments"], result["segments"]);

  // The summary is written after the job shows "complete": it is read
  // once the worker has finished with the job.
  fixture.wait_idle();
  Json summary = read_json_file(fixture.cache_dir() / (id + ".cloud.partial.lyrics-service.json"));
  EXPECT_EQ(summary["version"], 1);
  EXPECT_EQ(summary["model"], "lyrics-service");
  EXPECT_EQ(summary["fingerprint"], sha256_hex("cloud-v1|yue"));
  EXPECT_EQ(summary["chunkSeconds"], 600);
  EXPECT_EQ(summary["complete"], true);
  EXPECT_TRUE(summary["completedAt"].is_number());
  EXPECT_EQ(summary["chunks"], Json::object());
}

// Covers two ways hand lyrics can arrive while the recognizer is working: a record committed
// behind the job's back, which lets it complete, and a save through the library, which cancels it.
TEST(RunJob, HandCorrectionDuringTheRunSurvives) {
  QueueFixture fixture;
  auto& library = fixture.library();
  auto& queue = fixture.queue();
  const std::string id = fixture.add_song("a.mp3");
  fixture.song_script = [&](RecognizerCall&) {
    // A hand-corrected record saved after the job was created (as a save
    // through another version of the song leaves it).
    Json record = {{"complete", true}, {"language", "zh"}, {"result", lyrics("人工")}, {"manuallyCorrected", true}};
    // Committing inside the script places the hand record after the job's creation but before the
    // runner has any machine lyrics to store.
    EXPECT_TRUE(library.commit_recognition(id, record));
    return Json::array({cue(0.0, 1.0, "机器")});
  };
  Json record = fixture.wait_terminal(queue.submit(id, cloud_options()));
  EXPECT_EQ(record["status"], "complete");
  EXPECT_EQ(record["message"], "已保留分析期间的人工修改");
  // The job's own result must carry the hand lyrics too; otherwise a client would show the machine
  // text while the cache holds the other.
  EXPECT_EQ(record["result"]["segments"][0]["text"], "人工");
  EXPECT_EQ((*lyrics::read_record(fixture.cache_dir(), id))["result"]["segments"][0]["text"], "人工");

  // A hand save through the library stops the job; the hand lyrics stay too.
  fixture.song_script = [&](RecognizerCall& call) {
    library.save_manual(id, lyrics("再改"), false, fixture.media.get(id));
    // The flag is already set when save_manual returns, so the cues returned below reach a job
    // that is cancelled.
    EXPECT_TRUE(call.job.cancel);
    return Json::array({cue(0.0, 1.0, "机器")});
  };
  SubmitOptions forced = cloud_options();
  forced.force = true;
  record = fixture.wait_terminal(queue.submit(id, forced));
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ((*lyrics::read_record(fixture.cache_dir(), id))["result"]["segments"][0]["text"], "再改");
}

// The recognizer still returns cues after the cancel, so the runner has to look at the flag again
// before committing, not only between chunks.
TEST(RunJob, CancelAfterTheLastChunkCommitsNothing) {
  QueueFixture fixture;
  auto& library = fixture.library();
  auto& queue = fixture.queue();
  const std::string id = fixture.add_song("a.mp3");
  const std::filesystem::path model_checkpoint = fixture.cache_dir() / (id + ".cloud.partial.lyrics-service.json");
  const Json chunks = {{"version", 1}, {"chunks", Json{{"0", Json{{"taskId", "t-1"}}}}}};
  fixture.song_script = [&](RecognizerCall& call) {
    call.save(model_checkpoint, chunks);
    call.on_partial(Json::array({cue(0.0, 1.0, "一")}), 1.0);
    call.job.cancel = true;  // the cancel route, after the last chunk
    call.on_partial(Json::array({cue(0.0, 1.0, "一"), cue(1.0, 2.0, "二")}), 2.0);
    return Json::array({cue(0.0, 1.0, "一")});
  };
  Json record = fixture.wait_terminal(queue.submit(id, cloud_options()));
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["message"], "已暂停；分段进度与云端任务编号已保存");
  EXPECT_EQ(record["partialRevision"], 1);  // the preview after the cancel changed nothing
  EXPECT_FALSE(lyrics::read_record(fixture.cache_dir(), id));
  // The checkpoint keeps its chunk and task id exactly as saved: a cancelled job must not have
  // them replaced by the settled summary, which empties "chunks".
  EXPECT_EQ(read_json_file(model_checkpoint), chunks);
  fixture.wait_idle();
  EXPECT_TRUE(library.cached(id, std::nullopt, false).is_null());
}

TEST(RunJob, SettledSummaryThatCannotBeWrittenFailsTheCommittedJob) {
  QueueFixture fixture;
  auto& library = fixture.library();
  auto& queue = fixture.queue();
  const std::string id = fixture.add_song("a.mp3");
  const std::filesystem::path model_checkpoint = fixture.cache_dir() / (id + ".cloud.partial.lyrics-service.json");
  // Every status the job shows from the recognition on, as a client that
  // polls at the wrong moment could see it.
  std::vector<std::string> statuses;  // guarded by the job's lock (Job::watch)
  // The watcher notes a status only when it differs from the last one noted, so repeated updates
  // under "queued" leave a single entry.
  fixture.song_script = [&](RecognizerCall& call) {
    call.job.watch([&statuses](const Json& record) {
      const std::string status = record.value("status", "");
      if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    });
    call.job.update(Json{{"cloudModel", "lyrics-service"}});
    // A folder where the summary goes: its write fails after the commit.
    std::filesystem::create_directories(model_checkpoint / "in-the-way");
    return Json::array({cue(0.0, 1.5, "留下")});
  };
  JobPtr job = queue.submit(id, cloud_options());
  Json record = fixture.wait_terminal(job);
  // The watcher refers to the local vector, which is destroyed before the fixture, so it is
  // detached while both still exist.
  job->watch(nullptr);  // after the job's last change
  // "complete" must not appear in between: a client that saw it could stop polling and miss the
  // failure.
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "failed"}));
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["message"], "识别失败");
  EXPECT_FALSE(record.value("error", "").empty());
  // The lyrics committed before the summary stay.
  std::optional<Json> stored = lyrics::read_record(fixture.cache_dir(), id);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["result"]["segments"][0]["text"], "留下");
  EXPECT_EQ(library.cached(id, std::nullopt, false)["segments"][0]["text"], "留下");
  EXPECT_TRUE(std::filesystem::is_directory(model_checkpoint / "in-the-way"));
}

// The default options take the path that is refused with a hint to use the cloud; the second half
// lets the recognizer itself throw.
TEST(RunJob, LocalEngineAndRecognitionFailures) {
  QueueFixture fixture;
  auto& queue = fixture.queue();
  const std::string id = fixture.add_song("a.mp3");
  Json record = fixture.wait_terminal(queue.submit(id, SubmitOptions{}));
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["error"], "请使用云端识别；已有歌词缓存仍可播放。");
  EXPECT_EQ(record["message"], "识别失败");

  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  fixture.song_script = [](RecognizerCall&) -> Json { throw std::runtime_error("云端识别失败：任务失败"); };
  fixture.wait_idle();
  record = fixture.wait_terminal(queue.submit(id, cloud_options()));
  // The exception's text goes into "error" unchanged, while "message" stays the same general line
  // for both failures.
  EXPECT_EQ(record["error"], "云端识别失败：任务失败");
  EXPECT_EQ(record["message"], "识别失败");
}

// Calls publish_partial on jobs built by hand, without the queue, so each state that must ignore a
// preview can be set directly.
TEST(PublishPartial, IgnoredForCancelledEndedOrNamelessJobs) {
  QueueFixture fixture;
  Job nameless("");
  nameless.update(Json{{"id", ""}, {"status", "queued"}});
  fixture.runner().publish_partial(nameless, Json::array({cue(0, 1, "一")}), 1.0, "zh", "cloud");
  EXPECT_FALSE(nameless.snapshot().contains("partialRevision"));

  for (const char* status : {"complete", "failed", "cancelled"}) {
    Job ended("abc");
    // Starting from 3 makes a wrongly accepted preview visible as a changed revision.
    ended.update(Json{{"status", status}, {"partialRevision", 3}});
    fixture.runner().publish_partial(ended, Json::array({cue(0, 1, "一")}), 1.0, "zh", "cloud");
    EXPECT_EQ(ended.get("partialRevision"), 3);
  }
  Job running("abc");
  running.update(Json{{"status", "queued"}, {"duration", 0}});
  // An empty cue list still counts as a preview and takes the revision from absent to 1; the
  // position of -4.0 is raised to 0.0.
  fixture.runner().publish_partial(running, Json::array(), -4.0, "zh", "cloud", "fast");
  EXPECT_EQ(running.get("partialRevision"), 1);
  EXPECT_EQ(running.get("recognizedUntil"), 0.0);
  EXPECT_EQ(running.get("partialResult")["requestedQuality"], "fast");
}

// Missing, cut-off and wrongly encoded files all read as null without throwing, so a caller needs
// just one check.
TEST(ReadCheckpoint, NullForMissingBrokenOrNonUtf8Files) {
  testkit::TempDir dir;
  EXPECT_EQ(read_checkpoint(dir.path() / "missing.json"), nullptr);
  testkit::write_file(dir.path() / "broken.json", "{\"a\":");
  EXPECT_EQ(read_checkpoint(dir.path() / "broken.json"), nullptr);
  // The lone byte E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that the
  // closing quote breaks off.
  testkit::write_file(dir.path() / "latin1.json", "{\"a\":\"\xe9\"}");
  EXPECT_EQ(read_checkpoint(dir.path() / "latin1.json"), nullptr);
  testkit::write_file(dir.path() / "good.json", "{\"a\":\"é\"}");
  EXPECT_EQ(read_checkpoint(dir.path() / "good.json"), Json({{"a", "é"}}));
}

}  // namespace
}  // namespace kelvo::recognition
