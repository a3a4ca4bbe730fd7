// The library routes over real HTTP against the real binary, and the
// library file across restarts on the same data directory.
#include <gtest/gtest.h>

#include <thread>

#include "common/atomic_write.h"
#include "common/json_text.h"
#include "library_fixture.h"
#include "lyrics/cache_record.h"
#include "media/media_identity.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace kelvo::library {
namespace {

using testkit::http_get;
using testkit::http_post;

class LibraryService : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(media()); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path media() const { return dir_.path() / "media"; }
  std::filesystem::path data() const { return testkit::data_dir_for(home()); }
  std::filesystem::path library_file() const { return data() / "song-library-v1.json"; }
  std::filesystem::path cache() const { return data() / "song-cache-v3"; }

  int start() {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = home()});
    return port_ = service_->wait_ready();
  }
  void stop() { service_.reset(); }
  Json post(const std::string& target, const Json& body) {
    return http_post(port_, target, json_text(body, JsonStyle::kPersisted)).json();
  }
  Json listing() { return http_get(port_, "/api/library").json(); }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(LibraryService, AddListAndRemove) {
  make_song(media() / "a.mp3", "a");
  run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", (media() / "b.WAV").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", (media() / "c.mkv").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus", (media() / "d.webm").string()});
  start();
  const std::string a = (media() / "a.mp3").string();
  const Json added = post("/api/library/add", Json{{"paths", {a, (media() / "b.WAV").string(), a,
                                                               (media() / "c.mkv").string(),
                                                               (media() / "d.webm").string(),
                                                               (media() / "missing.mp3").string()}}});
  const std::string id_a = media::media_identity(a).id;
  ASSERT_EQ(added["added"].size(), 3u);
  EXPECT_EQ(added["added"][0], id_a);
  EXPECT_EQ(added["added"][2], id_a);
  ASSERT_EQ(added["errors"].size(), 3u);
  EXPECT_EQ(added["errors"][0], (Json{{"path", (media() / "c.mkv").string()}, {"error", "请选择音频文件。"}}));
  EXPECT_EQ(added["errors"][1]["error"], "请选择音频文件。");
  EXPECT_EQ(added["errors"][2]["error"], "素材文件不存在，请重新导入");

  Json list = listing();
  ASSERT_EQ(list["entries"].size(), 2u);
  const Json& entry = list["entries"][0];
  EXPECT_EQ(entry["id"], id_a);
  EXPECT_EQ(entry["url"], "/api/media/" + id_a);
  EXPECT_EQ(entry["name"], "a.mp3");
  EXPECT_EQ(entry["status"], "waiting");
  EXPECT_EQ(entry["engine"], "local");
  EXPECT_EQ(list["paused"], false);
  EXPECT_TRUE(list["active"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : list["counts"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "waiting", "queued", "running", "failed"}));
  EXPECT_EQ(list["counts"]["waiting"], 2);

  // 5001 paths: refused whole, nothing added.
  Json many = Json::array();
  for (int i = 0; i < 5001; ++i) many.push_back(a);
  auto refused = http_post(port_, "/api/library/add", json_text(Json{{"paths", many}}, JsonStyle::kPersisted));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error": "一次最多导入 5000 个音频文件。"})");

  EXPECT_EQ(post("/api/library/remove", Json{{"ids", {id_a}}}), (Json{{"removed", true}}));
  EXPECT_EQ(listing()["entries"].size(), 1u);
}

TEST_F(LibraryService, LibraryFileShapeAndRestarts) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  start();
  const std::string id = post("/api/library/add", Json{{"paths", {song.string()}}})["added"][0];
  // Hand-saved lyrics make the song ready.
  const Json saved = post("/api/cache/save", Json{{"mediaId", id}, {"result", lyrics("你好")}});
  EXPECT_EQ(saved, (Json{{"saved", true}, {"mediaId", id}, {"lyricsCleared", false}}));
  EXPECT_EQ(listing()["entries"][0]["status"], "ready");
  EXPECT_EQ(http_get(port_, "/api/cache/" + id).json()["result"]["segments"][0]["text"], "你好");
  EXPECT_EQ(http_get(port_, "/api/cache/NOTANID").body, R"({"error": "无效素材"})");
  EXPECT_EQ(http_get(port_, "/api/cache/" + std::string(32, 'e')).body, R"({"result": null})");
  EXPECT_EQ(http_post(port_, "/api/cache/save", R"({"mediaId": "x", "result": {}})").json()["error"], "无效音频版本");
  EXPECT_EQ(http_post(port_, "/api/cache/save", "{\"mediaId\": \"" + id + "\"}").status, 400);
  stop();

  const std::string text = testkit::read_file(library_file());
  EXPECT_EQ(text.rfind(R"({"version":3,"aliases":{},"audioVersions":[)", 0), 0u) << text;
  EXPECT_EQ(text.find("jobId"), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  EXPECT_NE(text.find(R"(],"entries":[{"id":")"), std::string::npos);

  // A deleted file keeps its id and drops from ready to waiting.
  std::filesystem::remove(song);
  start();
  Json list = listing();
  EXPECT_EQ(list["entries"][0]["id"], id);
  EXPECT_EQ(list["entries"][0]["status"], "waiting");
  stop();

  // A library file that is not JSON is replaced by an empty library.
  testkit::write_file(library_file(), "{not json");
  start();
  EXPECT_TRUE(listing()["entries"].empty());
  stop();
  EXPECT_EQ(testkit::read_file(library_file()), R"({"version":3,"aliases":{},"audioVersions":[],"entries":[]})");
}

TEST_F(LibraryService, StoredEntriesMoveToTheCurrentIdentity) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  const media::MediaIdentity identity = media::media_identity(song.string());
  const std::string legacy = identity.legacy_ids.front();
  Json old_entry = identity.to_json();
  old_entry["id"] = legacy;
  old_entry["status"] = "queued";
  old_entry["addedAt"] = 200.5;
  old_entry["jobId"] = std::string(32, '9');
  Json current_entry = identity.to_json();
  current_entry["status"] = "waiting";
  current_entry["addedAt"] = 100.25;
  write_cache(library_file(), Json{{"version", 3}, {"entries", {current_entry, old_entry}}});
  write_cache(lyrics::record_file(cache(), legacy), record_of(lyrics("旧版")));

  start();
  Json list = listing();
  ASSERT_EQ(list["entries"].size(), 1u);
  EXPECT_EQ(list["entries"][0]["id"], identity.id);
  EXPECT_EQ(list["entries"][0]["status"], "ready");
  EXPECT_EQ(list["entries"][0]["addedAt"], 100.25);
  EXPECT_TRUE(lyrics::read_record(cache(), identity.id));
  stop();
  const Json file = parse_json(testkit::read_file(library_file()));
  EXPECT_EQ(file["aliases"], (Json{{legacy, identity.id}}));
}

TEST_F(LibraryService, FileRetaggedWhileStoppedComesBackWaiting) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  Json entry = media::media_identity(song.string()).to_json();
  entry["status"] = "failed";
  entry["error"] = "上次失败";
  entry["cueCount"] = 3;
  entry["audioFingerprint"] = {{"scheme", "demux-audio-v1"}, {"sha256", std::string(64, 'a')}, {"packets", 1}, {"bytes", 1}};
  write_cache(library_file(), Json{{"version", 3}, {"entries", {entry}}});
  retag(song, "new title");
  start();
  const Json listed = listing()["entries"][0];
  EXPECT_EQ(listed["id"], media::media_identity(song.string()).id);
  EXPECT_EQ(listed["status"], "waiting");
  EXPECT_EQ(listed["cueCount"], 0);
  EXPECT_FALSE(listed.contains("error"));
  EXPECT_FALSE(listed.contains("audioFingerprint"));
}

TEST_F(LibraryService, RetaggedWhileRunningReusesTheLyrics) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  start();
  const std::string old_id = post("/api/library/add", Json{{"paths", {song.string()}}})["added"][0];
  post("/api/cache/save", Json{{"mediaId", old_id}, {"result", lyrics("原词")}});
  // The save queues a background scan of the version.
  bool scanned = false;
  for (int i = 0; i < 200 && !scanned; ++i) {
    scanned = listing()["entries"][0].contains("audioFingerprint");
    if (!scanned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(scanned);
  retag(song, "retagged");
  const std::string new_id = media::media_identity(song.string()).id;

  const Json answer = http_get(port_, "/api/cache/" + old_id).json();
  EXPECT_EQ(answer["result"]["segments"][0]["text"], "原词");
  std::optional<Json> record = lyrics::read_record(cache(), new_id);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["reusedFromMediaId"], old_id);
  bool ready = false;
  const Json list = listing();
  for (const Json& entry : list["entries"]) ready |= entry["id"] == new_id && entry["status"] == "ready";
  EXPECT_TRUE(ready) << list.dump();
  stop();
  EXPECT_EQ(parse_json(testkit::read_file(library_file()))["aliases"][old_id], new_id);
}

}  // namespace
}  // namespace kelvo::library
