// The library routes over real HTTP against the real binary, and the
// library file across restarts on the same data directory.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "common/atomic_write.h"
#include "common/cloud_model.h"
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

// Each test gets its own home folder, so no library file or cache carries over between tests. A
// test may prepare files under data() before start(), and start() and stop() may alternate over
// the same folder to play restarts.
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
    // The port is kept for the request helpers, and each start may bring a different one. Requests
    // are valid only between start() and stop().
    return port_ = service_->wait_ready();
  }
  // Destroying the process object ends the service. Tests that check the stored files do so
  // afterwards, when the service can no longer be writing them.
  void stop() { service_.reset(); }
  Json post(const std::string& target, const Json& body) {
    return http_post(port_, target, json_text(body, JsonStyle::kPersisted)).json();
  }
  Json listing() { return http_get(port_, "/api/library").json(); }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

// Counts the times a file in `folder` is replaced by a finished write (the
// atomic write renames its temporary file over it).
class ReplacementCounter {
 public:
  explicit ReplacementCounter(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // The temporary files' moves keep the replacements' events apart: the
    // system folds identical events in a row into one.
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  }
  ~ReplacementCounter() { close(fd_); }
  // Replacements of `name` since the last call.
  int take(const std::string& name) {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name == event->name) ++count;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int fd_;
};

TEST_F(LibraryService, EachRequestWritesTheLibraryFileOnce) {
  constexpr int kSongs = 12;
  Json paths = Json::array();
  Json ids = Json::array();
  for (int i = 0; i < kSongs; ++i) {
    const auto path = media() / ("song-" + std::to_string(i) + ".mp3");
    testkit::write_file(path, "ID3" + std::to_string(i));
    paths.push_back(path.string());
    ids.push_back(media::media_identity(path.string()).id);
    // Songs with lyrics: the batch settles them at once, so no job's end
    // writes the file while the requests are counted.
    write_cache(lyrics::record_file(cache(), ids.back()), record_of(lyrics("词" + std::to_string(i))));
  }
  start();
  ReplacementCounter counter(data());
  const struct {
    const char* target;
    Json body;
  } requests[] = {
      {"/api/library/add", Json{{"paths", paths}}},
      {"/api/library/start", Json{{"ids", ids}}},
      {"/api/library/remove", Json{{"ids", ids}}},
  };
  for (const auto& request : requests) {
    http_post(port_, request.target, json_text(request.body, JsonStyle::kPersisted));
    EXPECT_EQ(counter.take("song-library-v1.json"), 1) << request.target;
  }
  EXPECT_TRUE(parse_json(testkit::read_file(library_file()))["entries"].empty());
}

TEST_F(LibraryService, RecordsChangedBetweenRunsAreReadAgain) {
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::map<std::string, std::string> ids;  // name -> MediaId
  Json paths = Json::array();
  for (const std::string name : {"same-size", "new-size", "unchanged"}) {
    const auto path = media() / (name + ".mp3");
    testkit::write_file(path, "ID3" + name);
    paths.push_back(path.string());
    ids[name] = media::media_identity(path.string()).id;
    const auto record = lyrics::record_file(cache(), ids[name]);
    write_cache(record, record_of(lyrics("词", "cloud")));
    std::filesystem::last_write_time(record, long_ago);
  }
  start();
  post("/api/library/add", Json{{"paths", paths}});
  stop();
  // This start reads every record and keeps what it learnt of each.
  start();
  stop();
  const std::string summaries = testkit::read_file(data() / "song-cache-summaries-v1.txt");
  for (const auto& [name, id] : ids) EXPECT_NE(summaries.find(id), std::string::npos) << name;

  // Changed behind the service's back: the same size with another engine
  // ("local" is as long as "cloud") and a new time; a new size.
  const auto same_size = lyrics::record_file(cache(), ids["same-size"]);
  write_cache(same_size, record_of(lyrics("词", "local")));
  std::filesystem::last_write_time(same_size, long_ago + std::chrono::minutes(30));
  const auto new_size = lyrics::record_file(cache(), ids["new-size"]);
  Json two_lines = lyrics("词", "cloud");
  two_lines["segments"].push_back(Json{{"text", "二"}, {"start", 3.0}, {"end", 4.0}});
  write_cache(new_size, record_of(two_lines));
  std::filesystem::last_write_time(new_size, long_ago);
  start();
  std::map<std::string, Json> listed;
  const Json list = listing();
  for (const Json& entry : list["entries"]) listed[entry["id"].get<std::string>()] = entry;
  EXPECT_EQ(listed[ids["same-size"]]["engine"], "local");
  EXPECT_EQ(listed[ids["same-size"]]["cueCount"], 1);
  EXPECT_EQ(listed[ids["new-size"]]["cueCount"], 2);
  EXPECT_EQ(listed[ids["unchanged"]]["engine"], "cloud");
  EXPECT_EQ(listed[ids["unchanged"]]["cueCount"], 1);
  for (const auto& [id, entry] : listed) EXPECT_EQ(entry["status"], "ready") << id;
}

// Six paths are sent: a.mp3 twice, b.WAV, two containers that hold nothing but an audio stream,
// and a missing file. The containers are refused in spite of their content, while the upper-case
// ending of b.WAV is accepted.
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
  // The answer has an id per accepted path, in request order: a, b, a. The repeated path is
  // answered again with the same id.
  ASSERT_EQ(added["added"].size(), 3u);
  EXPECT_EQ(added["added"][0], id_a);
  EXPECT_EQ(added["added"][2], id_a);
  // Errors follow request order too: c.mkv, d.webm, then the missing file, which has a message of
  // its own.
  ASSERT_EQ(added["errors"].size(), 3u);
  EXPECT_EQ(added["errors"][0], (Json{{"path", (media() / "c.mkv").string()}, {"error", "请选择音频文件。"}}));
  EXPECT_EQ(added["errors"][1]["error"], "请选择音频文件。");
  EXPECT_EQ(added["errors"][2]["error"], "素材文件不存在，请重新导入");

  Json list = listing();
  // Three accepted paths make two entries, since the second a.mp3 is the same song.
  ASSERT_EQ(list["entries"].size(), 2u);
  const Json& entry = list["entries"][0];
  EXPECT_EQ(entry["id"], id_a);
  EXPECT_EQ(entry["url"], "/api/media/" + id_a);
  EXPECT_EQ(entry["name"], "a.mp3");
  EXPECT_EQ(entry["status"], "waiting");
  EXPECT_EQ(entry["engine"], "local");
  EXPECT_EQ(list["paused"], false);
  EXPECT_TRUE(list["active"].is_null());
  // The keys are collected in the order they arrive, so this pins the order of the counts as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : list["counts"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "waiting", "queued", "running", "failed"}));
  EXPECT_EQ(list["counts"]["waiting"], 2);

  // 5001 paths: refused whole, nothing added.
  Json many = Json::array();
  // The same path is repeated, so the limit is shown to apply to the number of paths sent and not
  // to distinct songs.
  for (int i = 0; i < 5001; ++i) many.push_back(a);
  auto refused = http_post(port_, "/api/library/add", json_text(Json{{"paths", many}}, JsonStyle::kPersisted));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error": "一次最多导入 5000 个音频文件。"})");

  EXPECT_EQ(post("/api/library/remove", Json{{"ids", {id_a}}}), (Json{{"removed", true}}));
  // b.WAV is what remains, which shows two things: the removal took just the named id, and the
  // refused request added nothing.
  EXPECT_EQ(listing()["entries"].size(), 1u);
}

// Walks one song through three runs of the service: saved lyrics, then a deleted media file, then
// a damaged library file. The stored text is compared as text, because its member order and
// spacing are part of what is checked.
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
  // A malformed id is an error, while a well-formed id that nothing is stored under gives a null
  // result. Callers can tell the two apart.
  EXPECT_EQ(http_get(port_, "/api/cache/NOTANID").body, R"({"error": "无效素材"})");
  EXPECT_EQ(http_get(port_, "/api/cache/" + std::string(32, 'e')).body, R"({"result": null})");
  EXPECT_EQ(http_post(port_, "/api/cache/save", R"({"mediaId": "x", "result": {}})").json()["error"], "无效音频版本");
  // A body without a result is refused even though its id is valid.
  EXPECT_EQ(http_post(port_, "/api/cache/save", "{\"mediaId\": \"" + id + "\"}").status, 400);
  stop();

  const std::string text = testkit::read_file(library_file());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind(R"({"version":3,"aliases":{},"audioVersions":[)", 0), 0u) << text;
  EXPECT_EQ(text.find("jobId"), std::string::npos);
  // No comma is followed by a space, which shows the compact style. The check holds only while no
  // stored name or path contains that pair of characters.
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
  // The file is read after the stop, so this is the empty library as the service itself wrote it
  // over the damaged text.
  EXPECT_EQ(testkit::read_file(library_file()), R"({"version":3,"aliases":{},"audioVersions":[],"entries":[]})");
}

// One file is stored twice, under its current id and under an older one, and the lyrics exist only
// under the older id. The start must merge both entries into one, keep the earlier addedAt
// (100.25, not 200.5) and find the lyrics through the older id.
TEST_F(LibraryService, StoredEntriesMoveToTheCurrentIdentity) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  const media::MediaIdentity identity = media::media_identity(song.string());
  // Relies on the identity having at least one older id, as front() on an empty list is undefined.
  const std::string legacy = identity.legacy_ids.front();
  Json old_entry = identity.to_json();
  old_entry["id"] = legacy;
  old_entry["status"] = "queued";
  old_entry["addedAt"] = 200.5;
  old_entry["jobId"] = std::string(32, '9');
  Json current_entry = identity.to_json();
  current_entry["status"] = "waiting";
  current_entry["addedAt"] = 100.25;
  // No aliases are stored, so the alias checked at the end must come from the start itself.
  write_cache(library_file(), Json{{"version", 3}, {"entries", {current_entry, old_entry}}});
  write_cache(lyrics::record_file(cache(), legacy), record_of(lyrics("旧版")));

  start();
  Json list = listing();
  ASSERT_EQ(list["entries"].size(), 1u);
  EXPECT_EQ(list["entries"][0]["id"], identity.id);
  // Neither stored status was ready. It follows from the record found under the older id.
  EXPECT_EQ(list["entries"][0]["status"], "ready");
  EXPECT_EQ(list["entries"][0]["addedAt"], 100.25);
  // The record can now be read under the current id as well.
  EXPECT_TRUE(lyrics::read_record(cache(), identity.id));
  stop();
  const Json file = parse_json(testkit::read_file(library_file()));
  EXPECT_EQ(file["aliases"], (Json{{legacy, identity.id}}));
}

// The entry is taken before the retag, so the stored id, failure, cue count and fingerprint all
// describe a file that no longer exists in that form. The start must give the song its new id and
// clear what belonged to the old contents.
TEST_F(LibraryService, FileRetaggedWhileStoppedComesBackWaiting) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  Json entry = media::media_identity(song.string()).to_json();
  entry["status"] = "failed";
  entry["error"] = "上次失败";
  entry["cueCount"] = 3;
  entry["audioFingerprint"] = {{"scheme", "demux-audio-v1"}, {"sha256", std::string(64, 'a')}, {"packets", 1}, {"bytes", 1}};
  write_cache(library_file(), Json{{"version", 3}, {"entries", {entry}}});
  // Must come after the entry is taken and before the start. Otherwise the stored version would
  // still match the file and nothing would need resetting.
  retag(song, "new title");
  start();
  const Json listed = listing()["entries"][0];
  EXPECT_EQ(listed["id"], media::media_identity(song.string()).id);
  EXPECT_EQ(listed["status"], "waiting");
  EXPECT_EQ(listed["cueCount"], 0);
  EXPECT_FALSE(listed.contains("error"));
  EXPECT_FALSE(listed.contains("audioFingerprint"));
}

// A retag changes the file's id but not its audio. The fingerprint taken before the change is what
// links the new id to the lyrics saved under the old one.
TEST_F(LibraryService, RetaggedWhileRunningReusesTheLyrics) {
  const auto song = media() / "song.mp3";
  make_song(song, "x");
  start();
  const std::string old_id = post("/api/library/add", Json{{"paths", {song.string()}}})["added"][0];
  post("/api/cache/save", Json{{"mediaId", old_id}, {"result", lyrics("原词")}});
  // The save queues a background scan of the version.
  bool scanned = false;
  // At most 200 waits of 50 ms, about ten seconds.
  for (int i = 0; i < 200 && !scanned; ++i) {
    scanned = listing()["entries"][0].contains("audioFingerprint");
    if (!scanned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Without a fingerprint of the old version there would be nothing to compare the retagged file
  // with, so the test cannot go on.
  ASSERT_TRUE(scanned);
  retag(song, "retagged");
  const std::string new_id = media::media_identity(song.string()).id;

  // The request still uses the old id, as a client that has not noticed the change would.
  // Answering it also creates the record under the new id, which the next lines read.
  const Json answer = http_get(port_, "/api/cache/" + old_id).json();
  EXPECT_EQ(answer["result"]["segments"][0]["text"], "原词");
  std::optional<Json> record = lyrics::read_record(cache(), new_id);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["reusedFromMediaId"], old_id);
  bool ready = false;
  const Json list = listing();
  // Accumulates over the entries, so the position of the song in the list does not matter.
  for (const Json& entry : list["entries"]) ready |= entry["id"] == new_id && entry["status"] == "ready";
  EXPECT_TRUE(ready) << list.dump();
  stop();
  // The alias reaches the library file, so the old id keeps its meaning after the service has
  // stopped.
  EXPECT_EQ(parse_json(testkit::read_file(library_file()))["aliases"][old_id], new_id);
}

// However the file is spelled (as written, indented, with a member name
// escaped), the songs load alike and the file is written back as written.
// The listing is sent in pieces after the length it announces, which it
// knows from the entries' texts before writing any of them: songs with
// fingerprints (objects within the entry) and names holding the listing's
// own separators, as the scans leave them and as a restart reads them.
TEST_F(LibraryService, ListingAnnouncesItsLengthToTheByte) {
  std::vector<std::string> paths;
  for (const char* name : {"plain.mp3", R"(a, b: "c" \ [d] {e}.mp3)", "曲, 歌手: 夜.mp3"}) {
    make_song(media() / name, name);
    paths.push_back((media() / name).string());
  }
  start();
  const Json added = post("/api/library/add", Json{{"paths", paths}})["added"];
  ASSERT_EQ(added.size(), paths.size());
  // Songs given lyrics are scanned in the background.
  for (const Json& id : added) post("/api/cache/save", Json{{"mediaId", id}, {"result", lyrics("词")}});
  const auto scanned = [this] {
    const Json listed = listing();
    for (const Json& entry : listed["entries"]) {
      if (!entry.contains("audioFingerprint")) return false;
    }
    return true;
  };
  for (int i = 0; i < 400 && !scanned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(scanned());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "scanned" : "restarted");
    if (run == 1) {
      stop();
      start();
    }
    for (const char* target : {"/api/library", "/api/library?since=unknown"}) {
      const testkit::HttpResponse answer = http_get(port_, target);
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size())) << target;
      EXPECT_EQ(json_text(parse_json(answer.body), JsonStyle::kHttp), answer.body) << target;
    }
  }
}

// However the file is spelled (as written, indented, with a member name
// escaped), the songs load alike and the file is written back as written.
TEST_F(LibraryService, EverySpellingOfTheFileLoadsAlike) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    // Not audio: no fingerprint scan adds to the file while the test runs.
    const auto path = media() / ("s" + std::to_string(i) + ".mp3");
    testkit::write_file(path, "ID3" + std::to_string(i));
    paths.push_back(path.string());
  }
  // Only the second song gets a record, so the library has one ready song and two waiting ones.
  // That is the count checked at the end.
  write_cache(cache() / (media::media_identity(paths[1]).id + ".json"),
              record_of(Json{{"segments", Json::array({Json{{"text", "词"}, {"start", 0.5}, {"end", 1.0}}})},
                             {"lrc", "[00:00.50]词\n"},
                             {"engine", "cloud"}}));
  start();
  post("/api/library/add", Json{{"paths", paths}});
  stop();
  // The reference answer comes from a run that loaded the library from its file, just as the runs
  // in the loop below do.
  start();
  const std::string answer = http_get(port_, "/api/library").body;
  stop();
  const std::string written = testkit::read_file(library_file());
  std::string escaped = written;
  escaped.replace(escaped.find("\"entries\":"), 10, "\"\\u0065ntries\":");
  // The spelling as written comes last and serves as the control for the two altered ones.
  for (const std::string& spelling : {parse_json(written).dump(2), escaped, written}) {
    SCOPED_TRACE(spelling);
    testkit::write_file(library_file(), spelling);
    start();
    EXPECT_EQ(http_get(port_, "/api/library").body, answer);
    stop();
    EXPECT_EQ(testkit::read_file(library_file()), written);
  }
  EXPECT_EQ(parse_json(answer)["counts"]["ready"], 1);
}

// A library of thousands of songs in every state the start settles: its
// order, answer, library file and cache records come out the same whatever
// the start does in parallel, and the same again after a restart. The
// expectations are built here from the stored file, not read back.
TEST_F(LibraryService, ManySongsKeepTheirOrderAndBytesAcrossRestarts) {
  constexpr int kSongs = 2000;
  enum Kind { kReady, kReadyManual, kNoRecord, kDamaged, kDeleted, kLegacy, kQueued, kKinds };
  struct Song {
    Kind kind;
    media::MediaIdentity identity;
    std::string stored_id;  // the id the library file names
    int cues = 0;
  };
  std::vector<Song> songs;
  for (int i = 0; i < kSongs; ++i) {
    // Some names carry the characters the listing's separators are made of.
    const auto path = media() / ("song-" + std::to_string(i) + (i % 7 == 3 ? R"(, a:b "q" \ 歌.mp3)" : ".mp3"));
    testkit::write_file(path, "ID3" + std::to_string(i));
    Song song{static_cast<Kind>(i % kKinds), media::media_identity(path.string()), "", 1 + i % 4};
    song.stored_id = song.kind == kLegacy ? song.identity.legacy_ids.front() : song.identity.id;
    songs.push_back(std::move(song));
  }
  // Stored in an order unrelated to names, ids or kinds.
  std::shuffle(songs.begin(), songs.end(), std::mt19937(20261215));

  auto result_of = [](const Song& song) {
    Json segments = Json::array();
    for (int cue = 0; cue < song.cues; ++cue) {
      segments.push_back(Json{{"text", "词" + std::to_string(cue)}, {"start", cue + 0.5}, {"end", cue + 1.25}});
    }
    return Json{{"segments", segments}, {"lrc", "[00:00.50]词\n"},
                {"engine", song.kind == kReadyManual ? "manual" : "cloud"}};
  };
  Json stored_entries = Json::array();
  Json expected_entries = Json::array();
  Json expected_listed = Json::array();  // as the listing shows them
  Json expected_aliases = Json::object();
  std::map<std::string, std::string> records;  // file name -> bytes expected after the start
  int ready = 0;
  int waiting = 0;
  int failed = 0;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const Song& song = songs[i];
    Json entry = song.identity.to_json();
    entry["id"] = song.stored_id;
    entry["url"] = "/api/media/" + song.identity.id;
    entry["name"] = song.identity.path.substr(song.identity.path.rfind('/') + 1);
    entry["status"] = song.kind == kQueued ? "queued" : song.kind == kDeleted ? "failed" : "ready";
    entry["addedAt"] = 1000.0 + static_cast<double>(i) / 8;
    entry["cueCount"] = 0;
    entry["engine"] = "local";
    if (song.kind == kDeleted) entry["error"] = "上次失败";
    // Members stored by other versions: the file keeps them, the listing
    // shows them as every answer does (some dropped, labels replaced).
    if (i % 53 == 0) entry["performance"] = Json{{"chunks", 3}, {"note", "a, b: c"}};
    if (i % 59 == 0) entry["model"] = "older-model";
    if (i % 61 == 0) entry["note"] = Json{{"text", "x\\\", y: \"z\""}, {"list", {1, "2:3", {{"model", "m"}}}}};
    stored_entries.push_back(entry);

    Json expected = entry;
    expected["id"] = song.identity.id;
    const std::string record_name = song.stored_id + ".json";
    switch (song.kind) {
      case kReady:
      case kReadyManual:
      case kQueued:
      case kLegacy: {
        const std::string text = json_text(record_of(result_of(song)), JsonStyle::kPersisted);
        testkit::write_file(cache() / record_name, text);
        records[record_name] = text;
        // A record stored under an older id is copied to the current one.
        if (song.kind == kLegacy) {
          records[song.identity.id + ".json"] = text;
          expected_aliases[song.stored_id] = song.identity.id;
        }
        expected["status"] = "ready";
        expected["cueCount"] = song.cues;
        expected["engine"] = song.kind == kReadyManual ? "manual" : "cloud";
        ++ready;
        break;
      }
      case kNoRecord:
        expected["status"] = "waiting";
        expected["cueCount"] = 0;
        ++waiting;
        break;
      case kDamaged:
        testkit::write_file(cache() / record_name, R"({"complete":true,"result":{"segments":[)");
        records[record_name] = R"({"complete":true,"result":{"segments":[)";
        expected["status"] = "waiting";
        expected["cueCount"] = 0;
        ++waiting;
        break;
      case kDeleted:
        std::filesystem::remove(song.identity.path);
        ++failed;  // keeps what was stored: its file is gone
        break;
      case kKinds:
        break;
    }
    expected_entries.push_back(expected);
    Json listed = expected;
    listed.erase("performance");
    if (listed.contains("model")) listed["model"] = CLOUD_MODEL_LABEL;
    if (listed.contains("note")) listed["note"]["list"][2]["model"] = CLOUD_MODEL_LABEL;
    expected_listed.push_back(listed);
  }
  // A song stored twice keeps its first place and its earliest addedAt.
  for (std::size_t i = 0; i < songs.size(); i += 97) {
    if (songs[i].kind != kReady) continue;
    Json later = stored_entries[i];
    later["addedAt"] = 5000.0;
    later["status"] = "failed";
    later["error"] = "重复";
    stored_entries.push_back(later);
  }
  write_cache(library_file(), Json{{"version", 3}, {"entries", stored_entries}});

  const Json expected_answer = {
      {"entries", expected_listed},
      {"paused", false},
      {"active", nullptr},
      {"counts", {{"ready", ready}, {"waiting", waiting}, {"queued", 0}, {"running", 0}, {"failed", failed}}}};
  auto cache_files = [this] {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(cache())) {
      files[item.path().filename().string()] = testkit::read_file(item.path());
    }
    return files;
  };

  start();
  const testkit::HttpResponse first = http_get(port_, "/api/library");
  const std::string& first_answer = first.body;
  // The listing is sent in pieces after the length it announces.
  EXPECT_EQ(first.header("Content-Length"), std::to_string(first_answer.size()));
  const testkit::HttpResponse full_changes = http_get(port_, "/api/library?since=unknown");
  EXPECT_EQ(full_changes.header("Content-Length"), std::to_string(full_changes.body.size()));
  stop();
  EXPECT_EQ(first_answer, json_text(expected_answer, JsonStyle::kHttp));
  Json changes = parse_json(full_changes.body);
  EXPECT_EQ(changes["full"], true);
  EXPECT_EQ(changes["entries"], expected_answer["entries"]);
  const std::string first_file = testkit::read_file(library_file());
  const Json file = parse_json(first_file);
  EXPECT_EQ(file["entries"], expected_entries);
  EXPECT_EQ(file["aliases"], expected_aliases);
  // Stored versions in stored order, then the versions first met when
  // their records were found (the songs stored under an older id).
  Json expected_versions = Json::array();
  for (const Song& song : songs) {
    if (song.kind != kLegacy) expected_versions.push_back(song.identity.version());
  }
  for (const Song& song : songs) {
    if (song.kind == kLegacy) expected_versions.push_back(song.identity.version());
  }
  EXPECT_EQ(file["audioVersions"], expected_versions);
  EXPECT_EQ(cache_files(), records);

  // A restart over what the first start wrote changes nothing.
  start();
  EXPECT_EQ(http_get(port_, "/api/library").body, first_answer);
  stop();
  EXPECT_EQ(testkit::read_file(library_file()), first_file);
  EXPECT_EQ(cache_files(), records);
}

}  // namespace
}  // namespace kelvo::library
