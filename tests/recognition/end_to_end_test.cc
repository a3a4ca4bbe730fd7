// A song recognised from end to end: the real service binary, a real media
// file and the gateway simulator over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/json.h"
#include "common/json_text.h"
#include "lyrics/cache_record.h"
#include "support/gateway_sim_process.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// Times count from the start of the uploaded audio, as the gateway reports them; the service has
// to shift them to the song's timeline.
Json cue(double start, double end, const std::string& text) {
  return Json{{"start", start}, {"end", end}, {"text", text}, {"speaker", "A"}};
}

// The request names no trims, so the defaults of 20 and 30 s apply: 1250 s becomes two uploads
// with sources of 620 and 630 s, and cues at 1.0 and 2.0 s of their uploads end up at 21.0 and
// 622.0 s. The result is then followed from the simulator's charges to the record on disk, the
// HTTP answers and a second submission.
TEST(RecognitionEndToEnd, SongIsRecognisedInChunksCommittedAndReady) {
  testkit::TempDir dir;
  const auto song = dir.path() / "song.wav";
  testkit::make_silence(song, 1250, 1000);
  testkit::GatewaySim sim;
  // Both tasks go through the same statuses, while the entries under "tasks" are handed out in
  // upload order, so each chunk gets its own line of text.
  sim.script(Json{{"statuses", Json::array({"running", "complete"})},
                  {"tasks", Json::array({Json{{"cues", Json::array({cue(1.0, 3.0, "第一句")})}},
                                         Json{{"cues", Json::array({cue(2.0, 4.5, "第二句")})}}})}});
  testkit::ServiceProcess service({.home = dir.path() / "home"});
  // Requests can go out only once this returns, and the lambda below needs the port.
  const int port = service.wait_ready();
  auto post = [&](const std::string& target, const Json& body) {
    return testkit::http_post(port, target, json_text(body, JsonStyle::kPersisted));
  };
  const std::string key = "token_abcdefghijklmnopqrstuvwxyz";
  const std::string id = post("/api/media/register", Json{{"path", song.string()}}).json()["id"];
  const Json cloud = {{"model", "lyrics-service"}, {"serviceUrl", sim.http_url()}, {"key", key},
                      {"region", "beijing"}, {"customerId", 1001}};
  auto submitted = post("/api/jobs", Json{{"mediaId", id}, {"engine", "cloud"}, {"language", "zh"}, {"cloud", cloud}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  const std::string job_id = submitted.json()["id"];

  Json job;
  int last_revision = 0;
  // At most 600 looks 50 ms apart, about 30 s. On a timeout the job keeps its last state, which
  // the ASSERT after the loop prints.
  for (int i = 0; i < 600; ++i) {
    auto answer = testkit::http_get(port, "/api/jobs/" + job_id);
    // Checked on every answer and not just the last, since the account key or the checkpoint's
    // name could show up in a passing state. The job does hold cloudCheckpointName internally.
    EXPECT_EQ(answer.body.find(key), std::string::npos);
    EXPECT_EQ(answer.body.find("cloudCheckpointName"), std::string::npos);
    job = answer.json();
    if (job.contains("partialRevision")) {
      // A revision may repeat between two looks but must not fall. Because last_revision starts at
      // 0, the check for at least 1 after the loop proves that a partial result was visible
      // through the API.
      EXPECT_GE(job["partialRevision"].get<int>(), last_revision);
      last_revision = job["partialRevision"].get<int>();
    }
    const std::string status = job.value("status", "");
    if (status == "complete" || status == "failed" || status == "cancelled") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(job["status"], "complete") << job.dump();
  EXPECT_GE(last_revision, 1);

  // Two chunks, each charged once, with the trims at the ends.
  const Json state = sim.state();
  EXPECT_EQ(state["charged"], 2);
  std::vector<std::string> sources;
  for (const Json& request : state["requests"]) {
    // Uploads are the POST requests, so this lists them in order of arrival, and a chunk sent
    // twice would show up as an extra entry.
    if (request["method"] == "POST") sources.push_back(request["headers"]["X-Source-Seconds"]);
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"620.0", "630.0"}));

  // The committed record: cues on the song's timeline and LRC text.
  const auto cache = testkit::data_dir_for(dir.path() / "home") / "song-cache-v3";
  // Read straight from the cache folder while the service is still running, which shows that the
  // result was written to disk and is not just held in memory.
  std::optional<Json> record = lyrics::read_record(cache, id);
  ASSERT_TRUE(record);
  const Json& result = (*record)["result"];
  ASSERT_EQ(result["segments"].size(), 2u);
  EXPECT_EQ(result["segments"][0]["start"], 21.0);
  EXPECT_EQ(result["segments"][1]["start"], 622.0);
  EXPECT_EQ(result["segments"][1]["speaker"], "A");
  EXPECT_EQ(result["engine"], "cloud");
  EXPECT_NE(result["lrc"].get<std::string>().find("第二句"), std::string::npos);
  EXPECT_EQ(testkit::http_get(port, "/api/cache/" + id).json()["result"]["segments"][0]["text"], "第一句");

  Json listing = testkit::http_get(port, "/api/library").json();
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["status"], "ready");

  // Resubmitting the song finds the lyrics and charges nothing more.
  auto again = post("/api/jobs", Json{{"mediaId", id}, {"engine", "cloud"}, {"language", "zh"}, {"cloud", cloud}});
  // The answer to the submission itself already says complete, so there is nothing to poll.
  EXPECT_EQ(again.json()["status"], "complete") << again.body;
  EXPECT_EQ(sim.state()["charged"], 2);
}

// Waits until `ready` holds for the simulator's state.
bool wait_for(testkit::GatewaySim& sim, const std::function<bool(const Json&)>& ready) {
  // The state is sampled every 50 ms, so the condition should be one that stays true for a while;
  // a value that passes quickly can be missed. After about 30 s the result is false and the
  // caller's ASSERT fails instead of hanging.
  for (int i = 0; i < 600; ++i) {
    if (ready(sim.state())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

int polls_of(const Json& state, std::size_t task) {
  // A task that does not exist yet counts as 0 polls, so a caller can wait for it before its
  // upload has arrived without indexing past the end of the array.
  return state["tasks"].size() > task ? state["tasks"][task]["polls"].get<int>() : 0;
}

// The job's record once it has ended (or as it stands after 30 s).
Json wait_terminal(int port, const std::string& job_id) {
  Json job;
  for (int i = 0; i < 600; ++i) {
    job = testkit::http_get(port, "/api/jobs/" + job_id).json();
    const std::string status = job.value("status", "");
    if (status == "complete" || status == "failed" || status == "cancelled") break;
    std::this_thread::sleep_for(50ms);
  }
  // After a timeout this is a job that has not ended, so callers have to check the status
  // themselves.
  return job;
}

// The service on one home folder, started again after each kill, that is
// handed the same song every time it starts.
class SongSubmitter {
 public:
  SongSubmitter(std::filesystem::path home, std::filesystem::path song, Json cloud)
      : home_(std::move(home)), song_(std::move(song)), cloud_(std::move(cloud)) {}

  // Starts the service, registers the song and submits it for cloud recognition.
  void start_and_submit() {
    // The new process is started before the assignment destroys the old object, so kill() has to
    // come first on a restart, or two services would share one home folder.
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = home_});
    // post() reads the port member, so it must be set before the first request. The port, media id
    // and job id are replaced on each start; read them again afterwards.
    port = service_->wait_ready();
    media_id = post("/api/media/register", Json{{"path", song_.string()}}).json()["id"];
    auto answer = post("/api/jobs", Json{{"mediaId", media_id}, {"engine", "cloud"}, {"language", "zh"}, {"cloud", cloud_}});
    // Each restart has to accept the song as a new job, even with an unfinished checkpoint from
    // the killed service in the same home.
    EXPECT_EQ(answer.status, 202) << answer.body;
    job_id = answer.json()["id"];
  }
  void kill() { service_->kill(); }

  int port = 0;
  std::string media_id;
  std::string job_id;

 private:
  testkit::HttpResponse post(const std::string& target, const Json& body) const {
    return testkit::http_post(port, target, json_text(body, JsonStyle::kPersisted));
  }

  std::filesystem::path home_;
  std::filesystem::path song_;
  Json cloud_;
  std::unique_ptr<testkit::ServiceProcess> service_;
};

// Three starts share one home folder and one simulator. The checkpoint on disk is what links them,
// and two chunks must cost two charges however often the service dies.
TEST(RecognitionEndToEnd, ServiceKilledMidChunkNeverChargesTwice) {
  testkit::TempDir dir;
  const auto song = dir.path() / "song.wav";
  testkit::make_silence(song, 1250, 1000);
  testkit::GatewaySim sim;
  // The first upload's answer comes late: the task exists and is charged
  // while the service has not yet saved its id.
  sim.script(Json{{"statuses", Json::array({"running", "running", "running", "complete"})},
                  {"tasks", Json::array({Json{{"cues", Json::array({cue(1.0, 3.0, "第一句")})}},
                                         Json{{"cues", Json::array({cue(2.0, 4.5, "第二句")})}}})},
                  {"answers", Json{{"submit", Json::array({Json{{"delay", 30}}})}}}});
  const Json cloud = {{"model", "lyrics-service"}, {"serviceUrl", sim.http_url()},
                      {"key", "token_abcdefghijklmnopqrstuvwxyz"}, {"region", "beijing"}, {"customerId", 1001}};
  SongSubmitter submitter(dir.path() / "home", song, cloud);
  // 1: killed after the upload was accepted, before its answer was saved.
  submitter.start_and_submit();
  // The charge shows that the task exists at the gateway, while the delayed answer still keeps its
  // id from the service. The next start has no id to poll, so it has to send the chunk again
  // without being charged for it.
  ASSERT_TRUE(wait_for(sim, [](const Json& s) { return s["charged"] == 1; }));
  submitter.kill();
  // 2: killed while polling the second chunk (the first chunk's cues saved).
  submitter.start_and_submit();
  // A poll of the second task shows that the service has received its id, unlike at the first
  // kill. If the resent first chunk had been charged anew, this wait might pass early, but the
  // total at the end would be 3 and not 2.
  ASSERT_TRUE(wait_for(sim, [](const Json& s) { return s["charged"] == 2 && polls_of(s, 1) >= 1; }));
  submitter.kill();
  // 3: runs to the end.
  submitter.start_and_submit();
  const Json job = wait_terminal(submitter.port, submitter.job_id);
  ASSERT_EQ(job["status"], "complete") << job.dump();
  EXPECT_EQ(sim.state()["charged"], 2);
  const Json result = testkit::http_get(submitter.port, "/api/cache/" + submitter.media_id).json()["result"];
  ASSERT_EQ(result["segments"].size(), 2u);
  EXPECT_EQ(result["segments"][0]["text"], "第一句");
  EXPECT_EQ(result["segments"][0]["start"], 21.0);
  EXPECT_EQ(result["segments"][1]["start"], 622.0);
}

// The chunk's request key as saved in the song's checkpoint, or "" while
// there is none.
std::string saved_request_key(const std::filesystem::path& checkpoint, const std::string& chunk) {
  // The caller looks while the service may not have written yet, so a file that is absent,
  // unreadable or without the chunk means "no key yet" and not a failure.
  if (!std::filesystem::exists(checkpoint)) return "";
  const Json state = parse_json_or_discarded(testkit::read_file(checkpoint));
  if (!state.is_object() || !state.contains("chunks") || !state["chunks"].contains(chunk)) return "";
  return state["chunks"][chunk].value("requestKey", "");
}

// The counterpart to a kill after acceptance: here the gateway has taken nothing when the service
// dies, so the next start has to upload for the first charge and still use the key already on
// disk.
TEST(RecognitionEndToEnd, KilledAfterTheKeySaveResubmitsWithTheSameKey) {
  testkit::TempDir dir;
  const auto song = dir.path() / "song.wav";
  testkit::make_silence(song, 1250, 1000);
  testkit::GatewaySim sim;
  // The first upload is held before its body is read, so the service dies
  // with its request key saved and nothing accepted.
  sim.script(Json{{"uploadHolds", Json::array({30})},
                  {"tasks", Json::array({Json{{"cues", Json::array({cue(1.0, 3.0, "第一句")})}},
                                         Json{{"cues", Json::array({cue(2.0, 4.5, "第二句")})}}})}});
  const Json cloud = {{"model", "lyrics-service"}, {"serviceUrl", sim.http_url()},
                      {"key", "token_abcdefghijklmnopqrstuvwxyz"}, {"region", "beijing"}, {"customerId", 1001}};
  const auto home = dir.path() / "home";
  SongSubmitter submitter(home, song, cloud);
  submitter.start_and_submit();
  // This must follow start_and_submit(), because the file name begins with the media id handed out
  // at registration.
  const auto checkpoint =
      testkit::data_dir_for(home) / "song-cache-v3" / (submitter.media_id + ".cloud.partial.lyrics-service.json");
  std::string key;
  // Waits up to about 12 s. If no key turns up, the empty string fails the length check below.
  for (int i = 0; i < 600 && key.empty(); ++i) {
    key = saved_request_key(checkpoint, "0");
    if (key.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(key.size(), 32u);
  ASSERT_TRUE(wait_for(sim, [](const Json& s) { return s["holdsUsed"] == 1; }));  // the upload is on its way
  submitter.kill();
  // The held upload was not accepted, so the first chunk's charge can only come from the second
  // start.
  EXPECT_EQ(sim.state()["charged"], 0);

  submitter.start_and_submit();
  const Json job = wait_terminal(submitter.port, submitter.job_id);
  ASSERT_EQ(job["status"], "complete") << job.dump();
  const Json state = sim.state();
  EXPECT_EQ(state["charged"], 2);
  // The key was read from disk before the kill, so a match proves that the restarted service
  // reused it. A fresh key would keep the gateway from recognising a repeated upload as the same
  // one.
  EXPECT_EQ(state["tasks"][0]["idempotencyKey"], key);
  EXPECT_EQ(testkit::http_get(submitter.port, "/api/cache/" + submitter.media_id).json()["result"]["segments"][1]["start"],
            622.0);
}

// Asks for the clip from 30 to 90 s three times: cancelled once, then run to the end twice, with
// one paid task in total. A cue at 1.0 s of the clip belongs at 30 + 1 = 31 s of the song, with no
// head trim added.
TEST(RecognitionEndToEnd, IdenticalClipRepairReusesItsTask) {
  testkit::TempDir dir;
  const auto song = dir.path() / "song.wav";
  testkit::make_silence(song, 120, 1000);
  testkit::GatewaySim sim;
  // The three running polls keep the task open long enough for the cancel to arrive before it
  // completes.
  sim.script(Json{{"statuses", Json::array({"running", "running", "running", "complete"})},
                  {"cues", Json::array({cue(1.0, 2.5, "补一句")})}});
  testkit::ServiceProcess service({.home = dir.path() / "home"});
  const int port = service.wait_ready();
  auto post = [&](const std::string& target, const Json& body) {
    return testkit::http_post(port, target, json_text(body, JsonStyle::kPersisted));
  };
  const std::string id = post("/api/media/register", Json{{"path", song.string()}}).json()["id"];
  const Json repair = {{"mediaId", id}, {"confirmed", true}, {"language", "zh"}, {"start", 30}, {"end", 90},
                       {"cloud", Json{{"model", "lyrics-service"}, {"serviceUrl", sim.http_url()},
                                      {"key", "token_abcdefghijklmnopqrstuvwxyz"}, {"region", "beijing"},
                                      {"customerId", 1001}}}};

  // The first repair is cancelled while its task runs.
  auto first = post("/api/lyrics/repair", repair);
  ASSERT_EQ(first.status, 202) << first.body;
  // At least one poll means that the service knows the task's id, which the later rounds depend
  // on; an earlier cancel could come before there is a task to reuse.
  ASSERT_TRUE(wait_for(sim, [](const Json& s) { return polls_of(s, 0) >= 1; }));
  post("/api/jobs/" + first.json()["id"].get<std::string>() + "/cancel", Json::object());
  EXPECT_EQ(wait_terminal(port, first.json()["id"])["status"], "cancelled");

  // The same clip again polls the stored task, then reuses its cues.
  for (int round = 0; round < 2; ++round) {
    // Each round is a job of its own with a new id, though neither one uploads. The first picks up
    // the task that the cancelled job left behind, the second finds its cues already stored.
    auto again = post("/api/lyrics/repair", repair);
    ASSERT_EQ(again.status, 202) << again.body;
    const Json job = wait_terminal(port, again.json()["id"]);
    ASSERT_EQ(job["status"], "complete") << job.dump();
    ASSERT_EQ(job["result"]["segments"].size(), 1u);
    EXPECT_EQ(job["result"]["segments"][0]["start"], 31.0);
    EXPECT_EQ(job["result"]["segments"][0]["text"], "补一句");
  }
  const Json state = sim.state();
  EXPECT_EQ(state["charged"], 1);
  int uploads = 0;
  // The charge alone would not reveal a second upload that the gateway matched to the existing
  // task, so the uploads are counted too.
  for (const Json& request : state["requests"]) uploads += request["method"] == "POST" ? 1 : 0;
  EXPECT_EQ(uploads, 1);
}

}  // namespace
}  // namespace kelvo
