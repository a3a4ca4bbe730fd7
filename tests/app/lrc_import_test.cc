// A folder import that takes the LRC files beside its songs as their
// lyrics, over real HTTP against the real binary, with MP3s made by ffmpeg.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/json_text.h"
#include "support/encoded_text.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::http_post;

constexpr const char* kLibraryFile = "song-library-v1.json";

// Counts the times a file of a folder is replaced (renamed into place, as
// every write of the service's JSON files is), from now on. The system
// merges an event with the one before it when they are alike; each write
// creates its temporary file first, so the creations keep the renames apart.
class Replacements {
 public:
  explicit Replacements(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE), 0) << folder;
  }
  ~Replacements() { ::close(fd_); }
  // Waits up to `timeout` for any event; false when none came.
  bool wait(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
  }
  // The replacements of `name` that have happened so far.
  int of(const std::string& name) {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && (event->mask & IN_MOVED_TO) != 0) ++seen_[event->name];
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen_[name];
  }

 private:
  int fd_;
  std::map<std::string, int> seen_;
};

class LrcImport : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = dir_.path() / "home"});
    port_ = service_->wait_ready();
  }
  testkit::HttpResponse post(const std::string& target, const Json& body) {
    return http_post(port_, target, json_text(body, JsonStyle::kPersisted));
  }
  Json add_folder(const Json& body) {
    const testkit::HttpResponse answer = post("/api/library/add-folder", body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // The library ids by file name.
  std::map<std::string, std::string> ids_by_name() {
    std::map<std::string, std::string> ids;
    const Json listing = http_get(port_, "/api/library").json();
    for (const Json& entry : listing["entries"]) ids[entry["name"]] = entry["id"];
    return ids;
  }
  Json cached(const std::string& id) { return http_get(port_, "/api/cache/" + id).json()["result"]; }
  fs::path data_dir() { return testkit::data_dir_for(dir_.path() / "home"); }
  // Waits until the library file holds the audio fingerprints of `count`
  // songs. Each song with lyrics has its audio scanned in the background,
  // and the scans write the library file of their own once they are done,
  // then no more than every 10 s unless a request writes: once the scan of
  // the songs with lyrics so far is written, the request that follows is
  // alone in writing the file for a while.
  void wait_for_scans(std::size_t count) {
    Replacements replacements(data_dir());
    for (;;) {
      const Json file = parse_json_or_discarded(testkit::read_file(data_dir() / kLibraryFile));
      std::size_t scanned = 0;
      if (!file.is_discarded()) {
        for (const Json& version : file["audioVersions"]) scanned += version.contains("audioFingerprint");
      }
      if (scanned >= count) return;
      ASSERT_TRUE(replacements.wait(std::chrono::seconds(60))) << "scanned " << scanned;
      replacements.of(kLibraryFile);
    }
  }

  testkit::TempDir dir_;
  fs::path music_ = dir_.path() / "music";
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(LrcImport, SongsWithoutLyricsTakeTheLrcBesideThemAsAHandSaveInOneLibraryWrite) {
  const char* songs[] = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3", "g.mp3", "sub/h.mp3"};
  for (int i = 0; i < 8; ++i) testkit::make_song(music_ / songs[i], songs[i], 1, 300 + 100 * i);
  testkit::write_file(music_ / "a.lrc", testkit::encoded_as("GBK", "[ti:月亮]\r\n[00:01.50]月亮代表我的心\r\n[00:00.25]你问我\r\n[00:04]最后一句"));
  testkit::write_file(music_ / "b.lrc", "[00:01.00]\xff\xfe\xfd");
  testkit::write_file(music_ / "c.lrc", "[00:01.00]不该导入的歌词");
  testkit::write_file(music_ / "d.lrc", "只有文字\n没有时间");
  testkit::write_file(music_ / "f.lrc", "[00:01.00]一\n[00:1x.00]二\n[00:03.00]三\n四");
  testkit::write_file(dir_.path() / "elsewhere.lrc", "[00:01.00]链接指向的歌词");
  fs::create_symlink(dir_.path() / "elsewhere.lrc", music_ / "g.lrc");
  testkit::write_file(music_ / "sub" / "h.lrc", "\xEF\xBB\xBF[00:02.00]子文件夹\n[00:03.00]");

  // Without importLrc the import is the plain one, however many LRC files lie there.
  const Json plain = add_folder(Json{{"folder", music_.string()}, {"recursive", true}});
  EXPECT_EQ(plain, (Json{{"added", plain["added"]}, {"errors", Json::array()}, {"truncated", false}}));
  ASSERT_EQ(plain["added"].size(), 8u);
  std::map<std::string, std::string> ids = ids_by_name();
  for (const auto& [name, id] : ids) EXPECT_TRUE(cached(id).is_null()) << name;

  // One song already has lyrics, saved by hand.
  const Json edited = {{"segments", Json::array({Json{{"start", 0.5}, {"end", 2.0}, {"text", "手改的"}, {"line", 0}}})},
                       {"lrc", "[00:00.50]手改的\n[00:02.00]"},
                       {"engine", "manual"},
                       {"language", "zh"},
                       {"complete", true},
                       {"reviewCount", 0}};
  ASSERT_EQ(post("/api/cache/save", Json{{"mediaId", ids["c.mp3"]}, {"result", edited}}).status, 200);

  wait_for_scans(1);
  Replacements replacements(data_dir());
  const Json imported = add_folder(Json{{"folder", music_.string()}, {"recursive", true}, {"importLrc", true}});
  EXPECT_EQ(replacements.of(kLibraryFile), 1);
  EXPECT_EQ(imported["added"], plain["added"]) << "songs already there are registered again";
  EXPECT_EQ(imported["lrcImported"], 2);
  EXPECT_EQ(imported["truncated"], false);
  const fs::path real = fs::canonical(music_);
  EXPECT_EQ(imported["errors"],
            Json::array({Json{{"path", (real / "b.lrc").string()},
                              {"error", "无法识别歌词的文字编码，请存为 UTF-8、UTF-16 或 GB18030 后再试。"}},
                         Json{{"path", (real / "d.lrc").string()}, {"error", "LRC 文件中没有时间标记，未导入。"}},
                         Json{{"path", (real / "f.lrc").string()},
                              {"error", "LRC 文件第 2、4 行没有有效的时间标记，未导入。"}},
                         Json{{"path", (real / "g.lrc").string()},
                              {"error", "同名 LRC 不是普通文件（链接和文件夹不读取）"}}}));

  // What the editor's hand save stores: lines in time order, the last one
  // a few seconds long, the service's own LRC text.
  EXPECT_EQ(cached(ids["a.mp3"]),
            (Json{{"segments", Json::array({Json{{"start", 0.25}, {"end", 1.5}, {"text", "你问我"}, {"line", 0}},
                                            Json{{"start", 1.5}, {"end", 4.0}, {"text", "月亮代表我的心"}, {"line", 1}},
                                            Json{{"start", 4.0}, {"end", 9.0}, {"text", "最后一句"}, {"line", 2}}})},
                  {"lrc", "[00:00.25]你问我\n[00:01.50]月亮代表我的心\n[00:04.00]最后一句\n[00:09.00]"},
                  {"engine", "manual"},
                  {"language", "zh"},
                  {"complete", true},
                  {"reviewCount", 0}}));
  EXPECT_EQ(cached(ids["h.mp3"])["lrc"], "[00:02.00]子文件夹\n[00:03.00]");
  EXPECT_EQ(cached(ids["c.mp3"]), edited);
  for (const char* name : {"b.mp3", "d.mp3", "e.mp3", "f.mp3", "g.mp3"}) EXPECT_TRUE(cached(ids[name]).is_null()) << name;
  const Json listing = http_get(port_, "/api/library").json();
  for (const Json& entry : listing["entries"]) {
    const bool has_lyrics = entry["name"] == "a.mp3" || entry["name"] == "c.mp3" || entry["name"] == "h.mp3";
    EXPECT_EQ(entry["status"], has_lyrics ? "ready" : "waiting") << entry["name"];
    EXPECT_EQ(entry["engine"], has_lyrics ? "manual" : "local") << entry["name"];
  }

  // Once imported, a song has lyrics: a second import leaves it alone.
  testkit::write_file(music_ / "a.lrc", "[00:01.00]新的");
  const Json again = add_folder(Json{{"folder", music_.string()}, {"recursive", true}, {"importLrc", true}});
  EXPECT_EQ(again["lrcImported"], 0);
  EXPECT_EQ(cached(ids["a.mp3"])["segments"][0]["text"], "你问我");
}

TEST_F(LrcImport, TheFlagIsTrueOrFalse) {
  fs::create_directories(music_);
  const testkit::HttpResponse answer =
      post("/api/library/add-folder", Json{{"folder", music_.string()}, {"importLrc", "yes"}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json(), (Json{{"error", "“导入同名 LRC”须为 true 或 false。"}}));
  EXPECT_EQ(add_folder(Json{{"folder", music_.string()}, {"importLrc", false}}),
            (Json{{"added", Json::array()}, {"errors", Json::array()}, {"truncated", false}}));
}

}  // namespace
}  // namespace kelvo
