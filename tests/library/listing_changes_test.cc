// Listings that carry only what changed (GET /api/library?since=...) over
// real HTTP against the real binary: each change a listing shows moves the
// revision and comes back whole, nothing else does, and whatever cannot be
// answered with changes is answered with the whole listing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "common/json_text.h"
#include "library_fixture.h"
#include "media/media_identity.h"
#include "support/gateway_sim_process.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace kelvo::library {
namespace {

using namespace std::chrono_literals;
using testkit::http_get;
using testkit::http_post;

class ListingChanges : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(media()); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path media() const { return dir_.path() / "media"; }

  void start() {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = home()});
    port_ = service_->wait_ready();
  }
  void stop() { service_.reset(); }
  Json post(const std::string& target, const Json& body) {
    auto answer = http_post(port_, target, json_text(body, JsonStyle::kPersisted));
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
    return answer.json();
  }
  std::string add(const std::string& name) {
    make_song(media() / name, name);
    return post("/api/library/add", Json{{"paths", {(media() / name).string()}}})["added"][0];
  }
  Json listing() { return http_get(port_, "/api/library").json(); }
  // The answer's text as sent, so that polls can be compared byte for byte.
  std::string since_text(const std::string& revision) {
    auto answer = http_get(port_, "/api/library?since=" + revision);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }
  Json since(const std::string& revision) { return parse_json(since_text(revision)); }

  // Polls the plain listing until `settled` holds for it (fails after 30 s).
  Json wait_listing(const std::function<bool(const Json&)>& settled) {
    Json list;
    for (int i = 0; i < 600; ++i) {
      list = listing();
      if (settled(list)) return list;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the listing never settled: " << list.dump();
    return list;
  }
  // The audio of a song given lyrics is scanned in the background, and its
  // fingerprint shown in the listing: a test of unchanged polls waits for
  // it first.
  Json wait_scanned(std::size_t songs) {
    return wait_listing([songs](const Json& list) {
      if (list["entries"].size() != songs) return false;
      for (const Json& entry : list["entries"]) {
        if (entry["status"] == "ready" && !entry.contains("audioFingerprint")) return false;
      }
      return true;
    });
  }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

// The plain listing's entries by id.
std::map<std::string, Json> by_id(const Json& list) {
  std::map<std::string, Json> entries;
  for (const Json& entry : list["entries"]) entries[entry["id"].get<std::string>()] = entry;
  return entries;
}

std::vector<std::string> ids_of(const Json& entries) {
  std::vector<std::string> ids;
  for (const Json& entry : entries) ids.push_back(entry["id"]);
  return ids;
}

// A full answer is the plain listing with its revision: every entry in
// listing order, nothing removed.
void expect_full(const Json& answer, const Json& plain) {
  EXPECT_EQ(answer["full"], true);
  EXPECT_EQ(answer["entries"], plain["entries"]);
  EXPECT_EQ(answer["removed"], Json::array());
  for (const char* name : {"paused", "active", "counts"}) EXPECT_EQ(answer[name], plain[name]) << name;
}

// A changes answer: exactly `changed` (in listing order), each whole as
// the plain listing shows it, and `removed`; the queue's members as the
// plain listing's.
void expect_changes(const Json& answer, const Json& plain, const std::vector<std::string>& changed,
                    const std::vector<std::string>& removed) {
  EXPECT_EQ(answer["full"], false);
  EXPECT_EQ(ids_of(answer["entries"]), changed);
  const std::map<std::string, Json> listed = by_id(plain);
  for (const Json& entry : answer["entries"]) {
    auto found = listed.find(entry["id"]);
    ASSERT_NE(found, listed.end()) << entry.dump();
    EXPECT_EQ(entry, found->second);
  }
  EXPECT_EQ(answer["removed"], Json(removed));
  for (const char* name : {"paused", "active", "counts"}) EXPECT_EQ(answer[name], plain[name]) << name;
}

TEST_F(ListingChanges, UnchangedPollsAreIdenticalAndUnanswerableOnesAreFull) {
  start();
  add("a.mp3");
  add("b.mp3");
  const Json plain = wait_scanned(2);

  const std::string first_text = since_text("");
  const Json first = parse_json(first_text);
  expect_full(first, plain);
  const std::string revision = first["revision"];
  ASSERT_FALSE(revision.empty());
  // Asked again, nothing having changed: the same answer, byte for byte.
  EXPECT_EQ(since_text(""), first_text);

  const std::string poll = since_text(revision);
  EXPECT_EQ(parse_json(poll)["revision"], revision);
  expect_changes(parse_json(poll), plain, {}, {});
  EXPECT_EQ(since_text(revision), poll);

  const std::string start_part = revision.substr(0, revision.rfind('-'));
  const std::string other_start = std::string(start_part.size(), start_part[0] == 'f' ? 'e' : 'f');
  for (const std::string& unanswerable :
       {std::string("garbage"), std::string("-"), start_part, start_part + "-", start_part + "-x",
        start_part + "-1x", start_part + "-18446744073709551616", start_part + "-999999",
        other_start + revision.substr(start_part.size()), revision + "0", "%20" + revision}) {
    SCOPED_TRACE(unanswerable);
    const Json answer = since(unanswerable);
    EXPECT_EQ(answer["revision"], revision);
    expect_full(answer, plain);
  }
  // The queue's pause and its end show with no song changed.
  post("/api/library/pause", Json::object());
  const Json paused = since(revision);
  EXPECT_NE(paused["revision"], revision);
  EXPECT_EQ(paused["paused"], true);
  expect_changes(paused, listing(), {}, {});
  EXPECT_EQ(since(paused["revision"])["revision"], paused["revision"]);
  EXPECT_EQ(http_post(port_, "/api/library/start", R"({"ids": []})").status, 202);
  const Json resumed = since(paused["revision"]);
  EXPECT_NE(resumed["revision"], paused["revision"]);
  EXPECT_EQ(resumed["paused"], false);

  // Without the parameter the route is the plain listing.
  EXPECT_EQ(http_get(port_, "/api/library?other=1").body, http_get(port_, "/api/library").body);
}

TEST_F(ListingChanges, HandSavesRemovalsAndReAddsShowUp) {
  start();
  const std::string a = add("a.mp3");
  const std::string b = add("b.mp3");
  const std::string c = add("c.mp3");
  wait_scanned(3);
  const std::string r0 = since("")["revision"];

  post("/api/cache/save", Json{{"mediaId", b}, {"result", lyrics("你好", "manual")}});
  Json plain = wait_scanned(3);
  ASSERT_EQ(by_id(plain)[b]["status"], "ready");
  const Json saved = since(r0);
  expect_changes(saved, plain, {b}, {});
  std::string r1 = saved["revision"];
  EXPECT_NE(r1, r0);

  // Saved again once its audio is scanned: the song alone changes.
  Json two_lines = lyrics("你好", "manual");
  two_lines["segments"].push_back(Json{{"text", "再见"}, {"start", 2.5}, {"end", 3.0}});
  two_lines["lrc"] = "[00:00.50]你好\n[00:02.50]再见\n";
  post("/api/cache/save", Json{{"mediaId", b}, {"result", two_lines}});
  plain = listing();
  ASSERT_EQ(by_id(plain)[b]["cueCount"], 2);
  const Json saved_again = since(r1);
  expect_changes(saved_again, plain, {b}, {});
  r1 = saved_again["revision"];

  post("/api/library/remove", Json{{"ids", {a}}});
  plain = listing();
  const Json removed = since(r1);
  expect_changes(removed, plain, {}, {a});
  const std::string r2 = removed["revision"];
  EXPECT_NE(r2, r1);
  // Removing what is gone already changes nothing.
  post("/api/library/remove", Json{{"ids", {a}}});
  EXPECT_EQ(since(r2)["revision"], r2);

  // Added again, the song is listed last and no longer removed.
  post("/api/library/add", Json{{"paths", {(media() / "a.mp3").string()}}});
  plain = wait_scanned(3);
  ASSERT_EQ(ids_of(plain["entries"]), (std::vector<std::string>{b, c, a}));
  expect_changes(since(r2), plain, {a}, {});
  expect_changes(since(r1), plain, {a}, {});
  expect_changes(since(r0), plain, {b, a}, {});
  const std::string r3 = since(r2)["revision"];
  EXPECT_EQ(since_text(r3), since_text(r3));
  expect_changes(since(r3), plain, {}, {});

  // Changed songs come in listing order, not in the order they changed.
  post("/api/cache/save", Json{{"mediaId", c}, {"result", lyrics("早安", "manual")}});
  plain = wait_scanned(3);
  expect_changes(since(r3), plain, {c}, {});
  expect_changes(since(r0), plain, {b, c, a}, {});
}

TEST_F(ListingChanges, RevisionFromBeforeARestartGivesTheWholeListing) {
  start();
  post("/api/cache/save", Json{{"mediaId", add("a.mp3")}, {"result", lyrics("你好", "manual")}});
  wait_scanned(1);
  const std::string before = since("")["revision"];
  stop();
  start();
  // More changes than before the restart: a count alone would pass for
  // this process's own.
  for (const char* name : {"b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3"}) add(name);
  const Json plain = wait_scanned(6);
  const Json answer = since(before);
  EXPECT_NE(answer["revision"], before);
  expect_full(answer, plain);
}

TEST_F(ListingChanges, RevisionOlderThanWhatIsRememberedGivesTheWholeListing) {
  start();
  const std::string first = add("first.mp3");
  const std::string old = since("")["revision"];
  // More songs change than the service remembers: links to one file are
  // songs of their own, and cheap to make.
  Json paths = Json::array();
  for (int i = 0; i < 10001; ++i) {
    const auto link = media() / ("copy-" + std::to_string(i) + ".mp3");
    std::filesystem::create_hard_link(media() / "first.mp3", link);
    paths.push_back(link.string());
  }
  for (std::size_t from = 0; from < paths.size(); from += 5000) {
    Json part = Json::array();
    for (std::size_t i = from; i < std::min(paths.size(), from + 5000); ++i) part.push_back(paths[i]);
    EXPECT_EQ(post("/api/library/add", Json{{"paths", part}})["errors"], Json::array());
  }
  const Json answer = since(old);
  EXPECT_EQ(answer["full"], true);
  EXPECT_EQ(answer["entries"].size(), 10002u);
  EXPECT_EQ(answer["entries"][0]["id"], first);
}

Json cue(double start, double end, const std::string& text) {
  return Json{{"start", start}, {"end", end}, {"text", text}, {"speaker", "A"}};
}

// Waits until `ready` holds for the simulator's state (fails after 30 s).
void wait_sim(testkit::GatewaySim& sim, const std::function<bool(const Json&)>& ready) {
  for (int i = 0; i < 600; ++i) {
    if (ready(sim.state())) return;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the gateway never got there: " << sim.state().dump();
}

int polls_of(const Json& state, std::size_t task) {
  return state["tasks"].size() > task ? state["tasks"][task]["polls"].get<int>() : 0;
}

TEST_F(ListingChanges, RunningJobShowsItsProgressAndThePauseShows) {
  // Two chunks: the first is recognised at the gateway's fourth poll (the
  // job polls once a second), the second stays running, so the job holds
  // still part-way.
  testkit::GatewaySim sim;
  sim.script(Json{{"tasks", Json::array({Json{{"statuses", {"running", "running", "running", "complete"}},
                                              {"cues", {cue(1.0, 3.0, "第一句")}}},
                                         Json{{"statuses", {"running"}}}})}});
  const auto song = media() / "long.wav";
  testkit::make_silence(song, 1250, 1000);
  start();
  const std::string id = post("/api/library/add", Json{{"paths", {song.string()}}})["added"][0];
  const Json waiting = wait_listing([](const Json& list) { return !list["entries"].empty(); });
  const std::string r0 = since("")["revision"];

  const Json cloud = {{"model", "lyrics-service"}, {"serviceUrl", sim.http_url()},
                      {"key", "token_abcdefghijklmnopqrstuvwxyz"}, {"region", "beijing"}, {"customerId", 1001}};
  auto submitted = http_post(port_, "/api/jobs",
                             json_text(Json{{"mediaId", id}, {"engine", "cloud"}, {"language", "zh"}, {"cloud", cloud}},
                                       JsonStyle::kPersisted));
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  const std::string job = submitted.json()["id"];

  // The first chunk uploaded, its task polled: the job runs, with none of
  // its progress made yet.
  wait_sim(sim, [](const Json& state) { return polls_of(state, 0) >= 1; });
  const Json uploaded = since(r0);
  expect_changes(uploaded, listing(), {id}, {});
  ASSERT_EQ(uploaded["entries"][0]["progress"], 0) << "the first chunk ended before it was seen";
  EXPECT_EQ(uploaded["active"], job);
  const std::string r1 = uploaded["revision"];

  // The job part-way: the gateway polled for the second chunk twice, so
  // the job shows what it will show until the gateway answers. Nothing but
  // the job changed the song meanwhile.
  wait_sim(sim, [](const Json& state) { return polls_of(state, 1) >= 2; });
  const Json part_way = listing();
  const Json& entry = part_way["entries"][0];
  EXPECT_GT(entry["progress"].get<int>(), 0);
  EXPECT_GT(entry["processedSeconds"].get<double>(), 0);
  EXPECT_EQ(entry["partialCueCount"], 1);
  const Json running = since(r1);
  expect_changes(running, part_way, {id}, {});
  const std::string r2 = running["revision"];
  EXPECT_NE(r2, r1);
  // The gateway's polls change nothing the listing shows.
  const std::string still = since_text(r2);
  expect_changes(parse_json(still), part_way, {}, {});
  const int polls = polls_of(sim.state(), 1);
  wait_sim(sim, [polls](const Json& state) { return polls_of(state, 1) > polls; });
  EXPECT_EQ(since_text(r2), still);

  // The pause shows, and the job's end with it.
  post("/api/library/pause", Json::object());
  const Json paused = wait_listing([](const Json& list) {
    return list["paused"] == true && list["active"].is_null() && list["entries"][0]["status"] == "waiting";
  });
  expect_changes(since(r2), paused, {id}, {});
  EXPECT_NE(since(r2)["revision"], r2);
  EXPECT_NE(paused["entries"][0], waiting["entries"][0]);
}

}  // namespace
}  // namespace kelvo::library
