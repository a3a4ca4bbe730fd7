// Clip repairs: admission in its order, the busy refusal, the run on its own
// thread with cues moved onto the song's timeline.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/cancelled.h"
#include "common/hashing.h"
#include "common/number_text.h"
#include "queue_fixture.h"

namespace kelvo::recognition {
namespace {

using namespace std::chrono_literals;

// A request that passes admission as long as the id is registered and the span fits, so a test
// needs to change only the member it is about.
Json repair_body(const std::string& id, double start, double end) {
  return Json{{"mediaId", id}, {"confirmed", true}, {"language", "zh"}, {"cloud", test_cloud()},
              {"start", start}, {"end", end}};
}

// Admission reports a refusal by throwing on the calling thread, and the text is copied before the
// exception is gone. An unexpected success gives "admitted", which matches no refusal, but it has
// then started a real repair.
std::string refusal(JobRunner& runner, const Json& body) {
  try {
    runner.admit_repair(body);
    return "admitted";
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// The song lasts 65 s, which leaves room both for a span over 60 s and for one that is short but
// runs past the end.
class Repair : public ::testing::Test {
 protected:
  void SetUp() override { id_ = fixture_.add_song("long.mp3", 65); }
  QueueFixture fixture_;
  std::string id_;
};

// Most bodies here carry a later fault besides the one reported, which shows the order of the
// checks as well as their messages.
TEST_F(Repair, AdmissionChecksInOrder) {
  auto body = [&](auto change) {
    // The base span of 60.5 s is itself too long. Each earlier refusal therefore also shows that
    // its check runs before the span check.
    Json b = repair_body(id_, 0.0, 60.5);
    change(b);
    return b;
  };
  JobRunner& runner = fixture_.runner();
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["mediaId"] = std::string(32, 'a'); b["confirmed"] = "true"; })),
            "请先导入原音频");
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["confirmed"] = "true"; b["language"] = "en"; })),
            "请先确认片段范围和分钟用量");
  EXPECT_EQ(refusal(runner, body([](Json& b) { b.erase("confirmed"); })), "请先确认片段范围和分钟用量");
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["language"] = "en"; b.erase("cloud"); })), "补识别仅支持中文和粤语");
  // Settings that are not an object are treated like a missing login.
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["cloud"] = "key"; })), "请先登录云端账号");
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["cloud"]["serviceUrl"] = "ftp://x"; })),
            "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。");
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["cloud"]["key"] = "short"; })), "请登录云端识别服务。");
  EXPECT_EQ(refusal(runner, body([](Json&) {})), "补识别需选择原音频内不超过60秒的片段。");
  // This span lasts only 6 s but ends at 66.0, after the song does. It gets the same message as a
  // span that is too long.
  EXPECT_EQ(refusal(runner, body([](Json& b) { b["start"] = 60.0; b["end"] = 66.0; })),
            "补识别需选择原音频内不超过60秒的片段。");
  // None of the refusals may leave a job in the registry.
  EXPECT_TRUE(fixture_.jobs.items().empty());

  // The script has to be in place before admission, because the repair starts on its own thread.
  fixture_.clip_script = [](RecognizerCall&) { return Json::array(); };
  // The language may be left out, and a span of exactly 60.0 s is accepted.
  JobPtr job = runner.admit_repair(body([](Json& b) { b.erase("language"); b["end"] = 60.0; }));
  Json record = job->snapshot();
  std::vector<std::string> members;
  for (const auto& [name, value] : record.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "mediaId", "repair", "repairStart", "repairEnd", "status",
                                               "progress", "createdAt", "message"}));
  EXPECT_EQ(record["message"], "补识别已排队");
  EXPECT_EQ(record["repairEnd"], 60.0);
  EXPECT_EQ(fixture_.wait_terminal(job)["status"], "complete");
}

// The script checks what the runner hands to recognition, and the code after it checks what comes
// back. The path is kept so that the clip's folder can be looked for once the job has ended.
TEST_F(Repair, ShiftsCuesOntoTheSongAndKeepsTheLoginKeyPrivate) {
  std::string clip_path;
  fixture_.clip_script = [&](RecognizerCall& call) {
    clip_path = call.path;
    EXPECT_TRUE(std::filesystem::file_size(call.path) > 44);
    EXPECT_EQ(std::filesystem::path(call.path).parent_path().filename().string().rfind("kelvo-repair-", 0), 0u);
    EXPECT_EQ(call.config["trimHead"], 0);
    EXPECT_EQ(call.config["trimTail"], 0);
    EXPECT_EQ(call.config["language"], "yue");
    EXPECT_EQ(call.config["key"], kTestLoginKey);
    EXPECT_FALSE(call.force);
    // A repair passes no preview callback, so its job shows no partial result.
    EXPECT_FALSE(call.on_partial);
    // The key joins the song id, start, end and language, with whole seconds written as "12.0".
    // Its first 24 digits name the checkpoint file, so a different span or language gets a
    // checkpoint of its own, and a change in number format would lose the saved one.
    const std::string fingerprint = sha256_hex(id_ + "|12.0|30.5|yue");
    EXPECT_EQ(call.fingerprint, fingerprint);
    EXPECT_EQ(call.checkpoint, fixture_.cache_dir() / (id_ + ".repair-" + fingerprint.substr(0, 24) + ".json"));
    EXPECT_EQ(call.job.get("status"), "running");
    EXPECT_EQ(call.job.get("message"), "正在准备所选补识别片段");
    // These times count from the start of the clip, as recognition sees them.
    Json words = Json::array({Json{{"text", "词"}, {"start", 1.0}, {"end", 1.5}}});
    Json first = cue(1.0, 2.0, "一", words);
    first["confidence"] = 0.9;
    return Json::array({first, cue(3.0, 4.0, "二")});
  };
  Json body = repair_body(id_, 12.0, 30.5);
  body["language"] = "yue";
  Json record = fixture_.wait_terminal(fixture_.runner().admit_repair(body));
  EXPECT_EQ(record["status"], "complete");
  EXPECT_EQ(record["progress"], 100);
  EXPECT_EQ(record["message"], "补识别完成，等待你对照确认；原歌词未改动");
  const Json& result = record["result"];
  EXPECT_EQ(result["engine"], "cloud");
  EXPECT_EQ(result["model"], "云端识别");
  EXPECT_EQ(result["language"], "yue");
  EXPECT_FALSE(result.contains("lrc"));
  // With a span starting at 12.0, the cue from 1.0 to 2.0 becomes 13.0 to 14.0, its word ends at
  // 1.5 + 12.0 = 13.5, and the second cue starts at 15.0. Other members, such as the confidence,
  // pass through unchanged.
  EXPECT_EQ(result["segments"][0]["start"], 13.0);
  EXPECT_EQ(result["segments"][0]["end"], 14.0);
  EXPECT_EQ(result["segments"][0]["confidence"], 0.9);
  EXPECT_EQ(result["segments"][0]["words"][0]["start"], 13.0);
  EXPECT_EQ(result["segments"][0]["words"][0]["end"], 13.5);
  EXPECT_EQ(result["segments"][1]["start"], 15.0);
  EXPECT_EQ(result["segments"][1]["words"], Json::array());
  // The temporary folder must already be gone when the job reads as ended.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(clip_path).parent_path()));
  EXPECT_EQ(record.dump().find(kTestLoginKey), std::string::npos);
  // The result stays in the job record only. Nothing is stored as the song's lyrics until the user
  // has confirmed it.
  EXPECT_TRUE(fixture_.library().cached(id_, std::nullopt, false).is_null());
}

TEST_F(Repair, BusyWhileAnotherRepairOrTheQueueRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Polls every 5 ms so that it notices a cancel as well as the release. It reads released by
  // reference, which lets the test give the next run a new future once the first repair has ended.
  fixture_.clip_script = [&](RecognizerCall& call) -> Json {
    while (released.wait_for(5ms) != std::future_status::ready) {
      if (call.job.cancel) throw Cancelled();
    }
    return Json::array();
  };
  const std::string busy = "识别任务正在运行，请完成或取消后再补识别";
  JobPtr first = fixture_.runner().admit_repair(repair_body(id_, 0.0, 10.0));
  // The two spans do not overlap, so the refusal is about any running repair and not about the
  // same part of the song.
  EXPECT_EQ(refusal(fixture_.runner(), repair_body(id_, 20.0, 30.0)), busy);
  // A song recognition is not refused during a repair, and is not answered
  // with the repair job.
  fixture_.queue().pause();
  SubmitOptions local;
  JobPtr song_job = fixture_.queue().submit(id_, local);
  EXPECT_NE(song_job, first);
  EXPECT_EQ(song_job->get("status"), "queued");
  EXPECT_FALSE(first->cancel);
  // Marks the queued song as cancelled so that it is not recognised when the queue resumes later.
  song_job->cancel = true;
  release.set_value();
  EXPECT_EQ(fixture_.wait_terminal(first)["status"], "complete");

  // Cancelled repairs end with their own message.
  std::promise<void> never;
  // This promise is never fulfilled, so only the cancel can end the second repair. It must stay in
  // scope, because destroying it would make the future ready.
  released = never.get_future().share();
  JobPtr second = fixture_.runner().admit_repair(repair_body(id_, 20.0, 30.0));
  second->cancel = true;
  Json record = fixture_.wait_terminal(second);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["message"], "补识别已暂停，原任务已保留；继续时不会自动重提收费任务");

  // Queued songs make it busy unless the queue is paused with nothing active.
  auto& library = fixture_.library();
  auto& queue = fixture_.queue();
  queue.pause();
  SubmitOptions options;
  options.engine = "cloud";
  options.cloud = test_cloud();
  // The queue is paused, so this song stays waiting, and the repair below is still admitted.
  queue.submit(id_, options);
  fixture_.clip_script = [](RecognizerCall&) { return Json::array(); };
  JobPtr third = fixture_.runner().admit_repair(repair_body(id_, 30.0, 40.0));
  EXPECT_EQ(fixture_.wait_terminal(third)["status"], "complete");
  {
    // The worker takes an item only under the library lock, held here by
    // a step of the library.
    std::promise<void> held;
    std::promise<void> release_write;
    std::shared_future<void> released = release_write.get_future().share();
    std::thread writer([&] {
      library.edit([&](const auto&) {
        // Set from inside the step, so once the test sees it the library lock is certainly held.
        held.set_value();
        released.wait();
        return false;
      });
    });
    held.get_future().wait();
    queue.resume();
    // While the lock is held the worker cannot take the item: the queue is
    // not empty and not paused.
    EXPECT_EQ(refusal(fixture_.runner(), repair_body(id_, 30.0, 40.0)), busy);
    // Release only after the refusal has been read, since the worker could otherwise take the item
    // first. The join keeps both promises alive until the writer has finished with them.
    release_write.set_value();
    writer.join();
  }
}

// The exception is thrown on the repair's thread and must end up in the job record: its text goes
// into the error member, while the message stays the general one.
TEST_F(Repair, FailureKeepsTheCause) {
  fixture_.clip_script = [](RecognizerCall&) -> Json { throw std::runtime_error("网关拒绝"); };
  Json record = fixture_.wait_terminal(fixture_.runner().admit_repair(repair_body(id_, 1.0, 2.0)));
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["error"], "网关拒绝");
  EXPECT_EQ(record["message"], "补识别失败，原歌词未改动");
}

}  // namespace
}  // namespace kelvo::recognition
