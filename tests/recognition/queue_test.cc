// Submission, the queue worker, batch start and pause, on the library with
// a scripted recognizer.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/cancelled.h"

#include "common/json_text.h"
#include "lyrics/cache_record.h"
#include "queue_fixture.h"

namespace kelvo::recognition {
namespace {

using library::JobPtr;
using library::SubmitOptions;
using namespace std::chrono_literals;

// Null stands for a song that is not listed; the removal test relies on this.
Json entry_of(library::SongLibrary& library, const std::string& id) {
  const Json listing = library.snapshot();
  for (const Json& entry : listing["entries"]) {
    if (entry["id"] == id) return entry;
  }
  return nullptr;
}

// Passes only for std::runtime_error with exactly this text. A call that returns is a failure, and
// an exception of another type is not caught here.
void expect_refused(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected " << message;
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(failure.what(), message);
  }
}

// Each recognition runs until its job is cancelled; `running` is set when the
// first one starts.
void hold_recognitions_until_cancelled(QueueFixture& fixture, std::promise<void>& running) {
  // A promise can be set only once, so each promise serves a single recognition; the tests that
  // use this helper let just one job start. The cancel flag is polled every 5 ms.
  fixture.song_script = [&running](RecognizerCall& call) -> Json {
    running.set_value();
    while (!call.job.cancel) std::this_thread::sleep_for(5ms);
    throw Cancelled();
  };
}

// The first four cases break two rules at once, and the expected message tells which check comes
// first: engine, language, quality, reference length, then the ban on a reference with the cloud
// engine. The order decides which message a user sees.
TEST(Submit, RefusalsInTheirOrder) {
  QueueFixture fixture;
  const std::string id = fixture.add_song("a.mp3");
  auto& library = fixture.library();
  struct Case {
    std::function<void(SubmitOptions&)> change;
    std::string id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](SubmitOptions& o) { o.engine = "gpu"; o.language = "fr"; }, id, "请选择本机识别或云端识别。"},
      {[](SubmitOptions& o) { o.language = "auto"; o.quality = "best"; }, id, "请选择支持的识别语言。"},
      {[](SubmitOptions& o) { o.quality = "best"; o.reference = std::string(80001, 'x'); }, id,
       "请选择快速、均衡或精细识别。"},
      {[](SubmitOptions& o) { o.engine = "cloud"; o.reference = std::string(80001, 'x'); }, id,
       "参考文稿上限为 80000 字符。"},
      {[](SubmitOptions& o) { o.engine = "cloud"; o.reference = "歌词"; }, id,
       "参考文稿校正使用本机识别，请切回本机后重试。"},
      {[](SubmitOptions&) {}, std::string(32, 'f'), "音频尚未加入曲库，请重新导入。"},
      {[](SubmitOptions& o) { o.engine = "cloud"; o.cloud = Json::object(); }, id, "请使用云端账号登录识别服务。"},
  };
  for (const Case& c : cases) {
    SubmitOptions options;
    c.change(options);
    expect_refused([&] { library.submit(c.id, options); }, c.message);
  }
  // A refused submission must leave no job behind.
  EXPECT_TRUE(fixture.jobs.items().empty());

  // 80000 characters of Chinese (3 bytes each) are still within the limit.
  library.pause();
  SubmitOptions options;
  std::string reference;
  for (int i = 0; i < 80000; ++i) reference += "字";
  options.reference = reference;
  options.language = "yue";
  options.quality = "review";
  EXPECT_EQ(library.submit(id, options)->get("requestedQuality"), "balanced");
}

// The pause holds both jobs in the queue, so repeated submissions of one song can be compared
// before the worker touches either.
TEST(Submit, ActiveJobIsReturnedUnlessForcedWhichCancelsIt) {
  QueueFixture fixture;
  const std::string id = fixture.add_song("a.mp3");
  auto& library = fixture.library();
  library.pause();

  SubmitOptions options = cloud_options();
  options.quality = "precise";
  JobPtr first = library.submit(id, options);
  Json record = first->snapshot();
  EXPECT_EQ(record["status"], "queued");
  EXPECT_EQ(record["message"], "等待批量分析");
  EXPECT_EQ(record["progress"], 0);
  EXPECT_EQ(record["effectiveQuality"], "precise");
  EXPECT_EQ(entry_of(library, id)["status"], "queued");

  options.realtime = true;
  // The request for realtime is not lost although no new job is made: it is set on the job that is
  // already queued.
  JobPtr again = library.submit(id, options);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->get("realtime"), true);
  EXPECT_EQ(fixture.jobs.items().size(), 1u);

  options.force = true;
  JobPtr forced = library.submit(id, options);
  EXPECT_NE(forced, first);
  // The old job is only flagged. It stays in the queue, and the worker turns it into "cancelled"
  // later.
  EXPECT_TRUE(first->cancel);
  // The forced job asks for "precise" with realtime on, which gives "balanced"; the first job,
  // submitted without realtime, kept "precise".
  EXPECT_EQ(forced->get("effectiveQuality"), "balanced");

  // The worker drops the flagged job and runs the forced one.
  fixture.song_script = [](RecognizerCall& call) {
    EXPECT_TRUE(call.force);
    // No language was set in the options, so the default reaches the recognizer as "zh".
    EXPECT_EQ(call.config["language"], "zh");
    EXPECT_EQ(call.config["key"], kTestLoginKey);
    return Json::array({cue(0.5, 2.0, "新歌词")});
  };
  // An empty id list adds no songs but lifts the pause, so the jobs already queued begin to run.
  library.start(Json::array(), SubmitOptions{});
  EXPECT_EQ(fixture.wait_terminal(first)["message"], "已取消排队");
  EXPECT_EQ(first->get("status"), "cancelled");
  Json done = fixture.wait_terminal(forced);
  EXPECT_EQ(done["status"], "complete") << done.dump();
  EXPECT_EQ(done["message"], "云端识别完成，已保存歌曲缓存");
  fixture.wait_idle();
  EXPECT_EQ(entry_of(library, id)["status"], "ready");
  EXPECT_EQ(entry_of(library, id)["cueCount"], 1);
}

// A cached result needs no worker, so the job is complete on return even while the queue is
// paused. Forcing skips the cache and the job has to wait in the queue.
TEST(Submit, CachedLyricsCompleteAtOnceUnlessForced) {
  QueueFixture fixture;
  const std::string id = fixture.add_song("a.mp3");
  auto& library = fixture.library();
  library.save_manual(id, lyrics("旧歌词"), false, fixture.media.get(id));
  library.pause();

  JobPtr job = library.submit(id, SubmitOptions{});
  Json record = job->snapshot();
  EXPECT_EQ(record["status"], "complete");
  EXPECT_EQ(record["progress"], 100);
  EXPECT_EQ(record["cueCount"], 1);
  EXPECT_EQ(record["message"], "已读取歌词缓存");
  EXPECT_EQ(record["result"]["segments"][0]["text"], "旧歌词");
  EXPECT_FALSE(record.contains("cancel"));
  EXPECT_EQ(entry_of(library, id)["status"], "ready");

  SubmitOptions forced;
  forced.force = true;
  EXPECT_EQ(library.submit(id, forced)->get("status"), "queued");
}

// Four songs take four ways through one queue: cancelled before its turn, file changed after
// submission, a run without lyrics where older lyrics exist, and the same where none exist. All
// are prepared under a pause so that the worker cannot overtake the setup.
TEST(Queue, DroppedEditedAndEmptyOutcomes) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string dropped = fixture.add_song("dropped.mp3");
  const std::string edited = fixture.add_song("edited.mp3");
  const std::string kept = fixture.add_song("kept.mp3");
  const std::string empty = fixture.add_song("empty.mp3");
  library.save_manual(kept, lyrics("保留"), false, fixture.media.get(kept));
  library.pause();

  JobPtr dropped_job = library.submit(dropped, cloud_options());
  JobPtr edited_job = library.submit(edited, cloud_options());
  SubmitOptions forced = cloud_options();
  // Without force the saved lyrics would complete this job at once and it would never be run.
  forced.force = true;
  JobPtr kept_job = library.submit(kept, forced);
  JobPtr empty_job = library.submit(empty, cloud_options());
  // Sets the flag directly on the job, which is enough for the worker to drop it.
  dropped_job->cancel = true;
  std::this_thread::sleep_for(20ms);  // a new modification time for the edited file
  retag(fixture.media_path("edited.mp3"), "edited again");

  // A run that completes without valid lyrics.
  fixture.run_override = [](library::QueueItem& item) {
    // The run itself claims success with no segments and an empty LRC text. The library must judge
    // the result afterwards and not take the status at its word.
    item.job->update(Json{{"status", "complete"}, {"result", Json{{"segments", Json::array()}, {"lrc", ""}}}});
  };
  library.start(Json::array(), SubmitOptions{});

  Json record = fixture.wait_terminal(dropped_job);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["message"], "已取消排队");
  record = fixture.wait_terminal(edited_job);
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["error"], "音频版本已改变，请重新载入歌曲后分析。");
  EXPECT_EQ(record["message"], "识别失败");
  // The override sets "complete" before the library has judged the result, so wait_terminal could
  // return that passing state. The last two jobs are therefore read only after the queue is idle.
  fixture.wait_idle();
  record = kept_job->snapshot();
  EXPECT_EQ(record["status"], "complete");
  // An empty run must not cost the user earlier lyrics: the job ends complete and carries the
  // saved text again.
  EXPECT_EQ(record["message"], "未得到新的有效歌词，已保留原歌词缓存");
  EXPECT_EQ(record["result"]["segments"][0]["text"], "保留");
  record = empty_job->snapshot();
  // With no earlier lyrics to fall back on, the same empty result becomes a failure.
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["error"], "未识别出有效歌词，请检查音频或重新分析。");
  EXPECT_EQ(record["message"], "未识别出有效歌词，请检查音频或重新分析。");

  // Only the cancelled song returns to "waiting", ready for another try; the failed ones keep
  // their error on the entry.
  EXPECT_EQ(entry_of(library, dropped)["status"], "waiting");
  EXPECT_EQ(entry_of(library, edited)["status"], "failed");
  EXPECT_EQ(entry_of(library, edited)["error"], "音频版本已改变，请重新载入歌曲后分析。");
  EXPECT_EQ(entry_of(library, kept)["status"], "ready");
  EXPECT_EQ(entry_of(library, empty)["status"], "failed");
  for (const auto& [id, job] : fixture.jobs.items()) EXPECT_FALSE(job->snapshot().contains("cancel"));
}

// The first recognition is held open, so the pause meets one active job and one still in the
// queue. The active one must end, while the other keeps its place.
TEST(Queue, PauseKeepsItemsAndStopsTheActiveJob) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string a = fixture.add_song("a.mp3");
  const std::string b = fixture.add_song("b.mp3");
  std::promise<void> running;
  hold_recognitions_until_cancelled(fixture, running);
  JobPtr first = library.submit(a, cloud_options());
  JobPtr second = library.submit(b, cloud_options());
  // Pausing before the recognition has begun would test a queued job instead of an active one.
  ASSERT_EQ(running.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(library.snapshot()["active"], first->id());
  EXPECT_EQ(entry_of(library, a)["status"], "queued");  // a running recognition still lists as queued
  // The listing as the interface gets it: each song with its job's state.
  const std::string text = library.snapshot_text(JsonStyle::kHttp);
  EXPECT_NE(text.find("\"paused\": false"), std::string::npos) << text;
  Json listing = parse_json(text);  // a missing member reads as null below
  ASSERT_EQ(listing["entries"].size(), 2u);
  for (Json& entry : listing["entries"]) {
    // Entries are matched by id, so the test does not depend on the order of the listing.
    const bool is_a = entry["id"] == a;
    SCOPED_TRACE(is_a ? "a.mp3" : "b.mp3");
    const JobPtr& job = is_a ? first : second;
    EXPECT_EQ(entry["id"], is_a ? a : b);
    // The library lists the canonical path, so a temporary folder reached through a symbolic link
    // would differ from media_path().
    EXPECT_EQ(entry["path"], std::filesystem::canonical(fixture.media_path(is_a ? "a.mp3" : "b.mp3")).string());
    EXPECT_EQ(entry["jobId"], job->id());
    EXPECT_EQ(entry["status"], "queued");
    EXPECT_EQ(entry["progress"], 0);
    EXPECT_EQ(entry["message"], "等待批量分析");
    EXPECT_EQ(entry["requestedQuality"], "balanced");
  }
  EXPECT_EQ(listing["paused"], false);
  EXPECT_EQ(listing["active"], first->id());
  // The active job counts as queued as well, which gives 2 queued and 0 running.
  EXPECT_EQ(listing["counts"], (Json{{"ready", 0}, {"waiting", 0}, {"queued", 2}, {"running", 0}, {"failed", 0}}));
  EXPECT_EQ(library.pause(), Json({{"paused", true}}));

  Json record = fixture.wait_terminal(first);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["message"], "已暂停；分段进度与云端任务编号已保存");
  fixture.wait_idle();
  EXPECT_EQ(entry_of(library, a)["status"], "waiting");
  // Pausing does not cancel what is waiting: the second job stays queued after the worker has gone
  // idle.
  EXPECT_EQ(second->get("status"), "queued");
  EXPECT_EQ(library.snapshot()["active"], nullptr);
  EXPECT_EQ(library.snapshot()["paused"], true);
}

// Removing a song whose recognition is running must raise the job's cancel flag by the time
// remove() returns. The recognition then ends by itself, and the other song is not touched.
TEST(Remove, StopsTheRemovedSongsJob) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string a = fixture.add_song("a.mp3");
  const std::string b = fixture.add_song("b.mp3");
  std::promise<void> running;
  hold_recognitions_until_cancelled(fixture, running);
  JobPtr job = library.submit(a, cloud_options());
  ASSERT_EQ(running.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(library.remove(Json::array({a})), (Json{{"removed", true}}));
  EXPECT_TRUE(job->cancel);
  EXPECT_EQ(fixture.wait_terminal(job)["status"], "cancelled");
  EXPECT_EQ(entry_of(library, a), nullptr);
  EXPECT_EQ(entry_of(library, b)["status"], "waiting");
}

// The file is compared with its state when it was added, for cloud and local submissions alike.
// The refusal makes no job and leaves the entry "waiting", not "failed".
TEST(Submit, FileChangedSinceItWasAddedIsRefused) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string id = fixture.add_song("a.mp3");
  library.pause();
  retag(fixture.media_path("a.mp3"), "a new and longer title");
  expect_refused([&] { library.submit(id, cloud_options()); }, "此音频已被修改，请重新加入曲库。");
  expect_refused([&] { library.submit(id, SubmitOptions{}); }, "此音频已被修改，请重新加入曲库。");
  EXPECT_TRUE(fixture.jobs.items().empty());
  EXPECT_EQ(entry_of(library, id)["status"], "waiting");
}

TEST(Start, LimitDuplicatesAndPerSongErrors) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string id = fixture.add_song("a.mp3");
  library.save_manual(id, lyrics("歌词"), false, fixture.media.get(id));
  library.pause();

  // The limit applies to the list as given, duplicates included, and is checked before the pause
  // is lifted.
  expect_refused([&] { library.start(Json(std::vector<std::string>(5001, id)), SubmitOptions{}); },
                 "队列最多支持 5000 首歌。");
  EXPECT_EQ(library.snapshot()["paused"], true);

  const std::string unknown(32, 'e');
  // One bad id does not stop the batch: the unknown song is reported in errors, and the two copies
  // of the known one give a single job.
  Json answer = library.start(Json::array({id, unknown, id}), SubmitOptions{});
  ASSERT_EQ(answer["jobs"].size(), 1u);
  // The saved lyrics let this job complete during start() itself, so no waiting is needed.
  EXPECT_EQ(fixture.jobs.get(answer["jobs"][0].get<std::string>()).value()->get("status"), "complete");
  EXPECT_EQ(answer["errors"], Json::array({Json{{"id", unknown}, {"error", "音频尚未加入曲库，请重新导入。"}}}));
  EXPECT_EQ(library.snapshot()["paused"], false);
  // Exactly 5000 ids are accepted, and they too collapse into one job.
  Json full = library.start(Json(std::vector<std::string>(5000, id)), SubmitOptions{});
  EXPECT_EQ(full["jobs"].size(), 1u);
}

TEST(Submit, PreviousCloudFailureIsNoted) {
  QueueFixture fixture;
  auto& library = fixture.library();
  const std::string id = fixture.add_song("a.mp3");
  fixture.song_script = [](RecognizerCall&) -> Json { throw std::runtime_error("云端任务失败"); };
  JobPtr failed = library.submit(id, cloud_options());
  EXPECT_EQ(fixture.wait_terminal(failed)["error"], "云端任务失败");
  // The failure has to be fully recorded before the next submission, which reads it.
  fixture.wait_idle();

  // Keeps the new job in the queue; otherwise the script would fail it as well.
  library.pause();
  // The new job carries a note of the earlier failed cloud run, with its engine and error text, so
  // the failure is not forgotten when the song is submitted again.
  Json note = library.submit(id, cloud_options())->get("previousCloudFailure");
  ASSERT_TRUE(note.is_object());
  EXPECT_EQ(note["mediaId"], id);
  EXPECT_EQ(note["status"], "failed");
  EXPECT_EQ(note["engine"], "cloud");
  EXPECT_EQ(note["error"], "云端任务失败");
  // The two times differ on every run, so only their type is checked.
  EXPECT_TRUE(note["addedAt"].is_number());
  EXPECT_TRUE(note["recordMtime"].is_number());
}

}  // namespace
}  // namespace kelvo::recognition
