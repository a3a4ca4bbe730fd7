// The job routes over real HTTP: the real service binary for everything
// that does not reach cloud recognition, and the real request handler in
// this process with a scripted recognizer for a long run.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "app/handler.h"
#include "common/json_text.h"
#include "http/http_server.h"
#include "queue_fixture.h"
#include "support/gateway_sim_process.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace kelvo::recognition {
namespace {

using namespace std::chrono_literals;
using testkit::HttpResponse;

std::string body_of(const Json& value) { return json_text(value, JsonStyle::kHttp); }

// Each test gets its own service process with a fresh home folder, and talks to it only over HTTP
// on the port that wait_ready returned. Nothing carries over from one test to the next.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::ServiceOptions options;
    options.home = home_.path();
    service_ = std::make_unique<testkit::ServiceProcess>(options);
    port_ = service_->wait_ready();
  }

  HttpResponse post(const std::string& target, const Json& body) {
    return testkit::http_post(port_, target, body_of(body));
  }
  // The status check is an EXPECT because an ASSERT cannot be used in a function that returns a
  // value. On another status the test is marked failed with the target and body shown, and the
  // body is still parsed.
  Json get(const std::string& target) {
    HttpResponse answer = testkit::http_get(port_, target);
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
    return answer.json();
  }

  // Makes and registers a song; returns its id.
  std::string song(const std::string& name, int seconds = 3) {
    const std::filesystem::path path = media_.path() / name;
    make_song(path, name, seconds);
    HttpResponse answer = post("/api/media/register", Json{{"path", path.string()}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["id"].get<std::string>();
  }

  // Polls up to 2400 times with 25 ms between reads, so the waiting alone allows about 60 s. A job
  // that has not ended by then fails the test and gives null.
  Json wait_job(const std::string& id) {
    for (int i = 0; i < 2400; ++i) {
      Json job = get("/api/jobs/" + id);
      const std::string status = job.value("status", "");
      if (status == "complete" || status == "failed" || status == "cancelled") return job;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "job " << id << " did not end";
    return nullptr;
  }

  // Searches a fresh listing on each call, so the result shows the library at that moment. An id
  // without an entry gives null.
  Json entry(const std::string& id) {
    const Json listing = get("/api/library");
    for (const Json& e : listing["entries"]) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }

  // Checks the exact message as well as the 400, because the tests tell one refusal from another
  // only by its text. The body shown on failure is cut to 200 bytes, since a request here can
  // carry a reference of 80001 characters.
  void expect_error(const std::string& target, const Json& body, const std::string& message) {
    HttpResponse answer = post(target, body);
    EXPECT_EQ(answer.status, 400) << body.dump().substr(0, 200);
    EXPECT_EQ(answer.json()["error"], message) << body.dump().substr(0, 200);
  }

  // Members are destroyed in reverse order, so service_ goes before the two folders it works with.
  // Keep the folders declared first.
  testkit::TempDir home_;
  testkit::TempDir media_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

// Covers what is decided at submission. Refused requests must leave no job behind, and a song with
// saved lyrics is answered from the cache without a run.
TEST_F(Service, SubmissionRefusalsCachedLyricsAndPause) {
  const std::string id = song("a.mp3");
  expect_error("/api/jobs", Json{{"mediaId", std::string(32, 'b')}}, "请先导入音频");
  // Both quality and language are wrong here. The answer names the quality, so that check comes
  // first.
  expect_error("/api/jobs", Json{{"mediaId", id}, {"quality", "best"}, {"language", "fr"}}, "请选择快速、均衡或精细识别。");
  // No engine is given here. The same language is accepted for a cloud job in the next test, so
  // the refusal depends on the engine.
  expect_error("/api/jobs", Json{{"mediaId", id}, {"language", "auto"}}, "请选择支持的识别语言");
  // One character over the limit of 80000.
  expect_error("/api/jobs", Json{{"mediaId", id}, {"reference", std::string(80001, 'x')}}, "参考文稿上限为 80000 字符");
  // The cloud settings are missing too, but the clash between a reference and the cloud engine is
  // reported first.
  expect_error("/api/jobs", Json{{"mediaId", id}, {"engine", "cloud"}, {"reference", "词"}},
               "参考文稿校正使用本机识别，请切回本机后重试。");
  expect_error("/api/jobs", Json{{"mediaId", id}, {"engine", "cloud"}, {"cloud", {{"model", "other"}}}},
               "请使用云端账号登录识别服务。");
  EXPECT_EQ(get("/api/library")["counts"]["queued"], 0);

  // The lyrics must be saved before the two submissions below, which rely on finding them in the
  // cache.
  HttpResponse saved = post("/api/cache/save", Json{{"mediaId", id}, {"result", lyrics("缓存歌词")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  HttpResponse paused = post("/api/library/pause", Json::object());
  EXPECT_EQ(paused.status, 200);
  EXPECT_EQ(paused.json(), Json({{"paused", true}}));

  // A background submission answered from the cache is already complete in the 202 answer, even
  // with the queue paused, and it leaves the pause in place.
  HttpResponse background = post("/api/jobs", Json{{"mediaId", id}, {"background", true}});
  ASSERT_EQ(background.status, 202) << background.body;
  Json job = background.json();
  EXPECT_EQ(job["status"], "complete");
  EXPECT_EQ(job["progress"], 100);
  EXPECT_EQ(job["message"], "已读取歌词缓存");
  EXPECT_EQ(job["result"]["segments"][0]["text"], "缓存歌词");
  EXPECT_EQ(job["automatic"], true);
  EXPECT_FALSE(job.contains("cancel"));
  EXPECT_EQ(get("/api/library")["paused"], true);

  // Without the background flag the submission lifts the pause, as the library listing shows
  // below. The requested quality "review" is recorded as "balanced".
  HttpResponse foreground = post("/api/jobs", Json{{"mediaId", id}, {"quality", "review"}});
  ASSERT_EQ(foreground.status, 202);
  EXPECT_EQ(foreground.json()["requestedQuality"], "balanced");
  EXPECT_EQ(get("/api/library")["paused"], false);
  // Reading the job again must give the very record that the submission returned, so both routes
  // have to hide and format members in the same way.
  EXPECT_EQ(get("/api/jobs/" + job["id"].get<std::string>()), job);
  HttpResponse missing = testkit::http_get(port_, "/api/jobs/" + std::string(32, '0'));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), Json({{"error", "任务不存在"}}));
}

// Follows one queued cloud job through a pause, a cancel and a restart, next to a local job that
// fails. The pause comes first so that the worker cannot take the cloud job before it is
// cancelled.
TEST_F(Service, QueuedJobCancelledWhilePausedAndLocalRunFails) {
  const std::string a = song("a.mp3");
  const std::string b = song("b.mp3");
  ASSERT_EQ(post("/api/library/add", Json{{"paths", Json::array({(media_.path() / "b.mp3").string()})}}).status, 200);
  post("/api/library/pause", Json::object());
  Json cloud = test_cloud();
  // The background flag matters here: a foreground submission would lift the pause and let the job
  // start.
  HttpResponse queued = post("/api/jobs", Json{{"mediaId", a}, {"engine", "cloud"}, {"cloud", cloud},
                                               {"language", "auto"}, {"background", true}});
  ASSERT_EQ(queued.status, 202) << queued.body;
  const std::string job_id = queued.json()["id"].get<std::string>();
  EXPECT_EQ(queued.json()["status"], "queued");
  EXPECT_EQ(queued.json()["message"], "等待批量分析");
  EXPECT_EQ(entry(a)["status"], "queued");
  EXPECT_EQ(entry(a)["jobId"], job_id);

  // Neither the login key nor the cancel flag is ever shown.
  for (const std::string& text : {queued.body, testkit::http_get(port_, "/api/jobs/" + job_id).body,
                                  testkit::http_get(port_, "/api/library").body}) {
    EXPECT_EQ(text.find(kTestLoginKey), std::string::npos) << text;
    EXPECT_EQ(text.find("\"cancel\""), std::string::npos) << text;
    EXPECT_EQ(text.find("cloudCheckpointName"), std::string::npos) << text;
  }

  // Cancelling only asks for the end. The answer is the same for an unknown id, and the paused job
  // still reads as queued until the worker gets to it after the restart.
  HttpResponse cancelled = testkit::http_post(port_, "/api/jobs/" + job_id + "/cancel", "");
  EXPECT_EQ(cancelled.json(), Json({{"cancelled", true}}));
  EXPECT_EQ(post("/api/jobs/nosuchjob/cancel", Json::object()).json(), Json({{"cancelled", true}}));
  EXPECT_EQ(get("/api/jobs/" + job_id)["status"], "queued");

  // All 5001 ids are the same song, so the limit of 5000 applies to the ids as sent, before
  // duplicates are dropped. The refusal must also leave the queue paused.
  HttpResponse too_many = post("/api/library/start", Json{{"ids", Json(std::vector<std::string>(5001, b))}});
  EXPECT_EQ(too_many.status, 400);
  EXPECT_EQ(too_many.json()["error"], "队列最多支持 5000 首歌。");
  EXPECT_EQ(get("/api/library")["paused"], true);

  // The same id twice gives one job and no error. This start also lets the worker go on, which is
  // when the cancelled cloud job is finally dropped.
  HttpResponse started = post("/api/library/start", Json{{"ids", Json::array({b, b})}});
  ASSERT_EQ(started.status, 202) << started.body;
  ASSERT_EQ(started.json()["jobs"].size(), 1u);
  EXPECT_EQ(started.json()["errors"], Json::array());
  Json dropped = wait_job(job_id);
  EXPECT_EQ(dropped["status"], "cancelled");
  EXPECT_EQ(dropped["message"], "已取消排队");

  // A local job without lyrics reaches the runner, which recognises only in the cloud.
  Json failed = wait_job(started.json()["jobs"][0].get<std::string>());
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "请使用云端识别；已有歌词缓存仍可播放。");
  EXPECT_EQ(failed["message"], "识别失败");
  // The job record can end before the listing stops showing an active item. Up to 200 polls of 25
  // ms, about 5 s, let the listing settle before the entries and counts are read.
  for (int i = 0; i < 200 && !get("/api/library")["active"].is_null(); ++i) std::this_thread::sleep_for(25ms);
  // A song whose queued job was cancelled goes back to waiting and is not counted as failed. That
  // gives one song under each of the two counts below.
  EXPECT_EQ(entry(a)["status"], "waiting");
  EXPECT_EQ(entry(b)["status"], "failed");
  EXPECT_EQ(entry(b)["error"], "请使用云端识别；已有歌词缓存仍可播放。");
  Json counts = get("/api/library")["counts"];
  EXPECT_EQ(counts["failed"], 1);
  EXPECT_EQ(counts["waiting"], 1);
}

// The first body breaks several rules at once, and each step mends only the one just reported. The
// sequence of messages therefore fixes the order of the checks. The song lasts 65 s, so the span
// can be too long while still lying inside it.
TEST_F(Service, RepairAdmission) {
  const std::string id = song("long.mp3", 65);
  Json body = {{"mediaId", std::string(32, 'c')}, {"confirmed", "true"}, {"language", "en"},
               {"start", 2.0},                    {"end", 62.5}};
  expect_error("/api/lyrics/repair", body, "请先导入原音频");
  body["mediaId"] = id;
  expect_error("/api/lyrics/repair", body, "请先确认片段范围和分钟用量");
  // Only the boolean passes; the string "true" was refused just above.
  body["confirmed"] = true;
  expect_error("/api/lyrics/repair", body, "补识别仅支持中文和粤语");
  body["language"] = "yue";
  expect_error("/api/lyrics/repair", body, "请先登录云端账号");
  body["cloud"] = Json{{"serviceUrl", "http://example.com"}, {"key", kTestLoginKey}};
  expect_error("/api/lyrics/repair", body, "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。");
  testkit::GatewaySim gateway;
  // Starts again from the valid test settings to drop the refused address, then points them at the
  // simulator, because this repair really runs.
  body["cloud"] = test_cloud();
  body["cloud"]["serviceUrl"] = gateway.http_url();
  body["cloud"]["customerId"] = 1001;
  // The span from 2.0 to 62.5 lasts 60.5 s, which is over the limit of 60 s although it ends
  // before the song does.
  expect_error("/api/lyrics/repair", body, "补识别需选择原音频内不超过60秒的片段。");

  // Now 62.0 - 2.0 = 60.0 s, exactly the limit, which is still allowed.
  body["end"] = 62.0;
  HttpResponse admitted = post("/api/lyrics/repair", body);
  ASSERT_EQ(admitted.status, 202) << admitted.body;
  Json job = admitted.json();
  EXPECT_EQ(job["repair"], true);
  EXPECT_EQ(job["repairStart"], 2.0);
  EXPECT_EQ(job["repairEnd"], 62.0);
  EXPECT_EQ(job["message"], "补识别已排队");
  EXPECT_FALSE(job.contains("cancel"));
  EXPECT_EQ(admitted.body.find(kTestLoginKey), std::string::npos);
  // The clip goes to the gateway as one upload without trims; its cues come
  // back moved by the span's start.
  Json ended = wait_job(job["id"].get<std::string>());
  EXPECT_EQ(ended["status"], "complete") << ended.dump();
  EXPECT_EQ(ended["message"], "补识别完成，等待你对照确认；原歌词未改动");
  EXPECT_EQ(ended["result"]["segments"][0]["text"], "第一句");
  // Times are on the song's timeline: a cue at 1.0 s in the clip plus the span's start of 2.0
  // gives 3.0, and its second word at 1.8 s gives 3.8.
  EXPECT_DOUBLE_EQ(ended["result"]["segments"][0]["start"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(ended["result"]["segments"][0]["words"][1]["start"].get<double>(), 3.8);
  Json tasks = gateway.state()["tasks"];
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["upload"]["X-Language"], "yue");
  EXPECT_EQ(tasks[0]["upload"]["X-Trim-Head"], "0.0");
  EXPECT_EQ(tasks[0]["upload"]["X-Trim-Tail"], "0.0");
}

// The real request handler over a library whose recognizer holds the
// library lock for as long as the test wants: job reads never wait for it.
TEST(JobRoute, AnsweredWhileTheWorkerRunsALongJob) {
  static QueueFixture* fixture = new QueueFixture();  // serves detached connection threads
  static app::App* app = new app::App();
  const std::string id = fixture->add_song("long-run.mp3");
  // The two promises fix the order of events. previewed tells the test that the recognizer now
  // holds the library lock, and release lets it go on once the route has been tried.
  std::promise<void> previewed;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fixture->song_script = [&](RecognizerCall& call) {
    // Puts the private member into the record, so that its absence from the answer below shows
    // that the route removed it.
    call.job.set("cloudCheckpointName", call.checkpoint.filename().string());
    call.on_partial(Json::array({cue(0.0, 1.0, "一")}), 1.0);
    // Blocks inside a step of the library, holding its lock.
    fixture->library().edit([&](const auto&) {
      previewed.set_value();
      released.wait();
      return false;
    });
    return Json::array({cue(0.0, 1.0, "一")});
  };
  // Port 0 lets the system choose a free port, which the client below asks the server for.
  auto* server = new http::HttpServer("127.0.0.1", 0, [](http::Connection& connection) {
    // Only JOBS is read by the job route.
    app::Handler handler(connection, *app);
    handler.handle();
  });
  std::thread([server] { server->serve_forever(); }).detach();

  SubmitOptions options;
  options.engine = "cloud";
  options.cloud = test_cloud();
  JobPtr job = fixture->queue().submit(id, options);
  // The handler looks jobs up in the app's own registry, not the fixture's. Storing the same
  // pointer there lets the route see the live record.
  app->jobs.put(job->id(), job);
  ASSERT_EQ(previewed.get_future().wait_for(20s), std::future_status::ready);

  // The request runs on its own thread, so a route that blocks shows up as a timeout and does not
  // hang the test.
  std::future<HttpResponse> answer = std::async(std::launch::async, [&] {
    return testkit::http_get(server->port(), "/api/jobs/" + job->id());
  });
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  // Release comes before the assertion. Otherwise a failed check would leave the worker blocked,
  // and the future's destructor would wait for a request that might itself be waiting for the
  // lock.
  release.set_value();
  ASSERT_TRUE(answered) << "the job route waited for the runner";
  HttpResponse response = answer.get();
  EXPECT_EQ(response.status, 200);
  // The preview does not change the status: the record still reads as queued while the recognizer
  // is at work, and the single partial result has raised the revision to 1.
  EXPECT_EQ(response.json()["status"], "queued");
  EXPECT_EQ(response.json()["partialRevision"], 1);
  EXPECT_EQ(response.json()["partialResult"]["model"], "云端识别");  // masked by the answer writer
  EXPECT_FALSE(response.json().contains("cloudCheckpointName"));
  EXPECT_FALSE(response.json().contains("cancel"));
  // The script uses this test's locals by reference, so the job has to end before they go out of
  // scope.
  EXPECT_EQ(fixture->wait_terminal(job)["status"], "complete");
}

}  // namespace
}  // namespace kelvo::recognition
