// Money safety: a run interrupted at any step of a chunk and run again with
// the same checkpoint buys every chunk exactly once (counted by the
// simulator) and gives the same cues as an uninterrupted run.
#include <gtest/gtest.h>

#include "common/cancelled.h"
#include "recognition/recognition_fixture.h"

namespace kelvo::testkit {
namespace {

class ResumeTest : public RecognitionTest {
 protected:
  // One short chunk: every step of a chunk without the cost of full ones.
  const std::filesystem::path& song() { return quiet_song(30); }
  // A 600-second and a 10-second chunk.
  const std::filesystem::path& long_song() { return quiet_song(610); }
  // Without trims the chunks cover the song from 0 to its end, so the covered seconds are simply
  // 600 and 610 for the long song.
  Json zero_trims() const { return settings(Json{{"trimHead", 0}, {"trimTail", 0}}); }

  // Puts the simulator, the checkpoint, the job, the save hooks and the counter back to a first
  // run, so charges and save numbers start from zero. on_partial_ is left as it is.
  void start_over() {
    sim().reset();
    std::filesystem::remove(model_file());
    job_ = std::make_unique<library::Job>("job-1");
    before_save_ = nullptr;
    after_save_ = nullptr;
    saves_ = 0;
  }

  // Gives the cues that an interrupted and resumed run has to reproduce. It leaves its charge and
  // checkpoint behind, so callers start over before they interrupt a run.
  Json uninterrupted(const std::filesystem::path& path) {
    start_over();
    Json cues = run(path, zero_trims());
    return cues;
  }
};

// Not derived from std::exception, so a handler for ordinary failures does not catch it and it
// leaves run() much as a dying process would.
struct Crash {};

// Each save of an uninterrupted one-chunk run: 1 key, 2 task id, 3 cues,
// 4 complete.
constexpr int kSavesPerRun = 4;

TEST_F(ResumeTest, CrashRightAfterEverySaveChargesEachChunkOnce) {
  Json reference = uninterrupted(song());
  // The loop below is only complete if this number is right: an extra save would be a crash point
  // that goes untested.
  ASSERT_EQ(saves_, kSavesPerRun);
  for (int crash_at = 1; crash_at <= kSavesPerRun; ++crash_at) {
    SCOPED_TRACE("crash after save " + std::to_string(crash_at));
    start_over();
    // The file is already written when this throws. After save 1 it holds only the key, so the
    // second run makes the purchase; after save 2 it holds the task id, so the second run has to
    // continue that task.
    after_save_ = [&, crash_at](const Json&) {
      if (saves_ == crash_at) throw Crash{};
    };
    EXPECT_THROW(run(song(), zero_trims()), Crash);
    after_save_ = nullptr;
    EXPECT_EQ(run(song(), zero_trims()), reference);
    EXPECT_EQ(charged(), 1);
  }
}

TEST_F(ResumeTest, AnAcceptedUploadWhoseTaskIdWasNeverSavedIsNotBoughtAgain) {
  Json reference = uninterrupted(song());
  // The process dies between the gateway's answer and the save of the task id.
  for (int lost_save : {2}) {
    SCOPED_TRACE("task id save " + std::to_string(lost_save) + " lost");
    start_over();
    int attempt = 0;
    // Throws before the write, so the disk still holds only the key from save 1 while the
    // simulator has already charged for the task. The second run must send that same key for the
    // charge to stay at 1.
    before_save_ = [&](const Json&) {
      if (++attempt == lost_save) throw Crash{};
    };
    EXPECT_THROW(run(song(), zero_trims()), Crash);
    EXPECT_EQ(charged(), 1);
    before_save_ = nullptr;
    EXPECT_EQ(run(song(), zero_trims()), reference);
    EXPECT_EQ(charged(), 1);
  }
}

TEST_F(ResumeTest, AnswerLostOnTheWireIsResentWithTheSameKey) {
  Json reference = uninterrupted(song());
  start_over();
  // The simulator takes the first submit but drops its answer, so the client cannot know whether
  // it was charged.
  sim().script(Json{{"statuses", Json::array({"complete"})}, {"answers", Json{{"submit", Json::array({Json{{"drop", true}}})}}}});
  EXPECT_ANY_THROW(run(song(), zero_trims()));
  Json stored = checkpoint();
  EXPECT_FALSE(stored["chunks"]["0"].contains("taskId"));
  std::string key = stored["chunks"]["0"]["requestKey"];
  EXPECT_EQ(run(song(), zero_trims()), reference);
  EXPECT_EQ(charged(), 1);
  Json state = sim().state();
  EXPECT_EQ(state["tasks"][0]["idempotencyKey"], key);
  int submits_of_chunk_0 = 0;
  for (const Json& request : state["requests"]) {
    if (request["route"] == "submit" && request["headers"]["Idempotency-Key"] == key) ++submits_of_chunk_0;
  }
  // One submit lost its answer and the other was answered. Both carried the same key, which is why
  // they make one task and one charge.
  EXPECT_EQ(submits_of_chunk_0, 2);
}

TEST_F(ResumeTest, CancelAtEachStepKeepsTheCheckpointAndResumesWithoutANewCharge) {
  Json reference = uninterrupted(song());
  // A cancel after the last chunk's cues is the caller's to see: the loop has
  // nothing left to buy and finishes.
  for (int cancel_at = 1; cancel_at < kSavesPerRun - 1; ++cancel_at) {
    SCOPED_TRACE("cancel after save " + std::to_string(cancel_at));
    start_over();
    after_save_ = [&, cancel_at](const Json&) {
      // Setting the flag lets the save finish normally; the run notices it afterwards and throws
      // Cancelled.
      if (saves_ == cancel_at) job_->cancel = true;
    };
    EXPECT_THROW(run(song(), zero_trims()), Cancelled);
    Json stored = checkpoint();
    ASSERT_TRUE(stored.is_object());
    EXPECT_TRUE(stored["chunks"]["0"].contains("requestKey"));
    EXPECT_FALSE(stored.contains("complete"));
    int charged_before = charged();

    after_save_ = nullptr;
    // The old job still has its cancel flag set, so resuming needs a new one.
    job_ = std::make_unique<library::Job>("job-2");
    EXPECT_EQ(run(song(), zero_trims()), reference);
    EXPECT_EQ(charged(), 1);
    EXPECT_LE(charged_before, 1);
  }
}

TEST_F(ResumeTest, StoredCuesAreReusedAndAStoredTaskIsPolledNotUploaded) {
  Json reference = uninterrupted(long_song());
  EXPECT_EQ(charged(), 2);
  start_over();
  after_save_ = [&](const Json&) {
    // Chunk 0 takes saves 1 to 3 (key, task id, cues), then chunk 1 stores its key in save 4 and
    // its task id in save 5.
    if (saves_ == 5) throw Crash{};  // chunk 1's task id is saved
  };
  EXPECT_THROW(run(long_song(), zero_trims()), Crash);
  after_save_ = nullptr;
  sim().script(Json{{"statuses", Json::array({"complete"})}});
  std::size_t before = requests();

  std::vector<double> covered;
  on_partial_ = [&](const Json&, double seconds) { covered.push_back(seconds); };
  EXPECT_EQ(run(long_song(), zero_trims()), reference);
  EXPECT_EQ(charged(), 2);
  Json after = sim().state()["requests"];
  // Chunk 0 comes from the checkpoint without any request, and chunk 1 needs a single poll.
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after[before]["route"], "poll");
  // Stored cues are reported too, so the preview reaches 600 before the poll brings it to 610.
  EXPECT_EQ(covered, (std::vector<double>{600.0, 610.0}));
}

TEST_F(ResumeTest, FailedChunkStopsAutomaticRunsAndIsBoughtAgainOnlyOnAForcedUserRun) {
  start_over();
  // The first task gets its own script and fails; the task bought later falls back to the general
  // one and completes.
  sim().script(Json{{"tasks", Json::array({Json{{"statuses", Json::array({"failed"})}}})},
                    {"statuses", Json::array({"complete"})}});
  try {
    run(song(), zero_trims());
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "识别失败，分钟已退回。请查看后台失败原因；处理后可手动重新识别，不会自动重复提交。");
  }
  EXPECT_EQ(checkpoint()["chunks"]["0"]["failed"], true);
  std::string old_key = checkpoint()["chunks"]["0"]["requestKey"];

  struct Attempt {
    bool automatic;
    bool force;
  };
  // These are three of the four combinations. Each must be refused from the checkpoint alone,
  // without a request.
  for (Attempt attempt : {Attempt{true, true}, Attempt{true, false}, Attempt{false, false}}) {
    SCOPED_TRACE(std::to_string(attempt.automatic) + std::to_string(attempt.force));
    job_ = std::make_unique<library::Job>("job-2");
    job_->update(Json{{"automatic", attempt.automatic}});
    std::size_t before = requests();
    try {
      run(song(), zero_trims(), attempt.force);
      FAIL();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "原任务失败且额度已退回，请手动点击识别重试。");
    }
    EXPECT_EQ(requests(), before);
  }

  job_ = std::make_unique<library::Job>("job-3");
  job_->update(Json{{"automatic", false}});
  // The remaining combination, a forced run started by the user, buys again. The count becomes 2
  // because the failed task was counted as well.
  run(song(), zero_trims(), true);
  EXPECT_EQ(charged(), 2);
  // A new purchase needs a new key, since repeating the old one would refer to the failed task.
  EXPECT_NE(checkpoint()["chunks"]["0"]["requestKey"], old_key);
  EXPECT_FALSE(checkpoint()["chunks"]["0"].contains("failed"));
}

TEST_F(ResumeTest, TaskUnderReviewIsPolledAgainNextTime) {
  start_over();
  // The first poll finds the task under review and ends the run with an error; the next run's poll
  // finds it complete.
  sim().script(Json{{"statuses", Json::array({"review", "complete"})}});
  try {
    run(quiet_song(50), zero_trims());
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "提交结果待管理员核对，已保留原任务，不会重复扣费提交。");
  }
  // The kept task id is what lets the second run poll instead of uploading again.
  EXPECT_TRUE(checkpoint()["chunks"]["0"].contains("taskId"));
  run(quiet_song(50), zero_trims());
  EXPECT_EQ(charged(), 1);
}

}  // namespace
}  // namespace kelvo::testkit
