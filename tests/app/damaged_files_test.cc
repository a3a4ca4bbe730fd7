// Files of the data directory that the service cannot read are kept aside,
// never replaced; temporary files of cut-short writes are removed at start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::http_post;

// Several library cases damage or compare the fourth song (index 3, "song-3.mp3"), so this must
// stay at 4 or more.
constexpr int kSongs = 20;
// Root bypasses file permissions: the service runs as this user instead.
constexpr const char* kUnprivileged = "nobody";

// Valid JSON at any depth above zero: 3 gives "[[[]]]". A reader that refuses it does so for its
// depth, not its syntax.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Files of `folder` whose names begin with `prefix`.
std::vector<fs::path> files_starting_with(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  // Looks at the folder's own entries only, in no set order, so callers check that there is
  // exactly one match before using the first. A missing folder throws.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// The search resumes one character after each match's start, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}


// Each test gets a fresh home and media folder. Services started within a test share that home, so
// what one leaves on disk is what the next one reads; tests damage files between runs and compare
// what is served, kept and logged.
class DamagedFiles : public ::testing::Test {
 protected:
  fs::path data_dir() const { return testkit::data_dir_for(home_.path()); }
  fs::path library_file() const { return data_dir() / "song-library-v1.json"; }

  // The caller owns the service returned. port_ is overwritten on each start, so requests go to
  // the service started last, and listed_songs() needs a start before it.
  std::unique_ptr<testkit::ServiceProcess> start(std::optional<std::string> user = std::nullopt) {
    auto service = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = home_.path(), .user = user});
    port_ = service->wait_ready();
    return service;
  }

  // Starts the service once to build a library of kSongs songs and returns
  // the library file's text.
  std::string build_library() {
    auto service = start();
    Json paths = Json::array();
    for (int i = 0; i < kSongs; ++i) {
      const fs::path file = media_.path() / ("song-" + std::to_string(i) + ".mp3");
      testkit::write_file(file, "audio " + std::to_string(i));
      paths.push_back(file.string());
    }
    Json added = http_post(port_, "/api/library/add", Json{{"paths", paths}}.dump()).json();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(added["added"].size(), static_cast<std::size_t>(kSongs)) << added.dump();
    // The service is ended before its file is read, so the text returned is what a finished run
    // leaves behind.
    service.reset();
    return testkit::read_file(library_file());
  }

  std::size_t listed_songs() { return http_get(port_, "/api/library").json()["entries"].size(); }

  testkit::TempDir home_;
  testkit::TempDir media_;
  int port_ = 0;
};

TEST_F(DamagedFiles, UnreadableLibraryIsKeptAsideAndItsSongsComeBack) {
  const std::string good = build_library();
  // The seed is fixed and the generator's sequence is set by the C++ standard, so every run tests
  // the same 4096 bytes.
  std::mt19937 random(15);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  Json wrong_types = Json::parse(good);
  // Still valid JSON: only the fourth entry is wrong, so the other 19 are expected to load.
  wrong_types["entries"][3]["path"] = 42;
  Json entries_as_object = Json::parse(good);
  // The songs are all still there, but one level deeper, under "songs", where an array was
  // expected.
  entries_as_object["entries"] = Json{{"songs", entries_as_object["entries"]}};
  // Cuts the closing brace off the good text, adds one more member and closes it again. This
  // relies on the text ending in "}" with no newline after it.
  const std::string deep_text = good.substr(0, good.size() - 1) + ",\"extra\":" + nested_arrays(100000) + "}";
  // Brackets in place, but one entry's text is no JSON.
  std::string bad_entry = good;
  std::size_t status = 0;
  // Four searches, each starting just past the last hit, stop at the fourth entry's status.
  for (int i = 0; i < 4; ++i) status = bad_entry.find("\"status\":\"", status + 1);
  // Offset 9 is the opening quote of the value, after the eight characters of "status" in quotes
  // and the colon. Without it the value is a bare word and the whole text fails to parse.
  bad_entry.erase(status + 9, 1);

  // Bytes that are not UTF-8, as an older version wrote them: in one song's
  // name, or in a member of every song.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text. The note replacement below ends in the very text
    // it looks for, so searching from the same place again would never finish.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const std::string latin1_name = replaced(good, "song-3.mp3", "song-\xe9.mp3");
  const std::string latin1_note = replaced(good, "\"status\":\"", "\"note\":\"caf\xe9\",\"status\":\"");

  // Each damaged file, the songs still loaded from it, and how a user
  // repairs the kept copy by hand (none when it holds no songs to recover).
  using Repair = std::function<Json(const std::string& kept)>;
  const struct {
    const char* what;
    std::string content;
    std::size_t loaded;
    Repair repair;
  } cases[] = {
      {"cut in half", good.substr(0, good.size() / 2), 0, nullptr},
      {"an array", "[]", 0, nullptr},
      {"random bytes", noise, 0, nullptr},
      {"one entry's path of another type", wrong_types.dump(), kSongs - 1,
       [&](const std::string& kept) {
         Json library = Json::parse(kept);
         // Only the damaged path is taken from the good library; everything else comes from the
         // kept copy, which shows that the copy is enough for a repair.
         library["entries"][3]["path"] = Json::parse(good)["entries"][3]["path"];
         return library;
       }},
      {"entries of another type", entries_as_object.dump(), 0,
       [](const std::string& kept) {
         Json library = Json::parse(kept);
         // The songs lie inside the value being overwritten, so they are copied out first.
         library["entries"] = Json(library["entries"]["songs"]);
         return library;
       }},
      {"one entry's text malformed", bad_entry, 0, nullptr},
      // Loaded too is the song of that name, with U+FFFD in its place.
      {"one song's name not UTF-8", latin1_name, kSongs,
       [&](const std::string& kept) { return Json::parse(replaced(kept, "song-\xe9.mp3", "song-3.mp3")); }},
      {"a note not UTF-8 in every song", latin1_note, kSongs,
       [&](const std::string& kept) { return Json::parse(replaced(kept, "\"note\":\"caf\xe9\",", "")); }},
      {"nested too deep", deep_text, 0,
       [](const std::string& kept) { return Json::parse(kept.substr(0, kept.find(",\"extra\":")) + "}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one data directory. Copies kept by the case before must go, or the count of
    // one below would include them.
    for (const fs::path& old : files_starting_with(data_dir(), "song-library-v1.json.unreadable-")) fs::remove(old);
    testkit::write_file(library_file(), c.content);
    auto service = start();
    EXPECT_EQ(listed_songs(), c.loaded);
    const std::vector<fs::path> kept = files_starting_with(data_dir(), "song-library-v1.json.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    const std::string kept_text = testkit::read_file(kept[0]);
    // Compared byte for byte: the kept copy must not be a cleaned or re-serialized version, even
    // when some songs were loaded from it.
    EXPECT_EQ(kept_text, c.content);
    EXPECT_EQ(count_of(service->stderr_text(), "kept aside"), 1u) << service->stderr_text();
    // The message has to name the kept file, so that a user can find it.
    EXPECT_NE(service->stderr_text().find(kept[0].filename().string()), std::string::npos);
    service.reset();
    // Cases without a repair end here. The others write the mended text under the library's own
    // name and must get all 20 songs back, including those skipped at the first start.
    if (!c.repair) continue;
    testkit::write_file(library_file(), c.repair(kept_text).dump());
    service = start();
    EXPECT_EQ(listed_songs(), static_cast<std::size_t>(kSongs));
  }
}

TEST_F(DamagedFiles, LibraryWithoutReadPermissionIsKeptAside) {
  const std::string good = build_library();
  testkit::give_to_user(kUnprivileged, home_.path());
  // Mode 0 denies reading even to the file's owner, so the content is intact and only access is
  // missing.
  ASSERT_EQ(::chmod(library_file().c_str(), 0), 0);
  {
    auto service = start(kUnprivileged);
    EXPECT_EQ(listed_songs(), 0u);
    EXPECT_EQ(count_of(service->stderr_text(), "kept aside"), 1u) << service->stderr_text();
  }
  const std::vector<fs::path> kept = files_starting_with(data_dir(), "song-library-v1.json.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testkit::read_file(kept[0]), good);
  // Given back its permission under its own name, every song returns.
  ASSERT_EQ(::chmod(kept[0].c_str(), 0600), 0);
  // A rename carries the file's owner and mode along, so the unprivileged service can read it
  // again. The block above has already ended the first service.
  fs::rename(kept[0], library_file());
  auto service = start(kUnprivileged);
  EXPECT_EQ(listed_songs(), static_cast<std::size_t>(kSongs));
}

TEST_F(DamagedFiles, ProjectStateAndSettingsAreKeptAsideBeforeTheirFirstWrite) {
  // No service has run in this home yet, so the test makes the data directory itself.
  fs::create_directories(data_dir());
  const fs::path state = data_dir() / "studio-project-v3.json";
  const fs::path settings = data_dir() / "performance-v1.json";
  // Well-formed but too deep, while the settings below break off inside a string: two different
  // ways to be unreadable.
  const std::string deep_state = "{\"lyrics\":\"词\",\"deep\":" + nested_arrays(100000) + "}";
  const std::string cut_settings = R"({"version":1,"profile":"analys)";
  testkit::write_file(state, deep_state);
  testkit::write_file(settings, cut_settings);
  auto service = start();
  EXPECT_EQ(http_get(port_, "/api/state").json(), Json({{"project", nullptr}}));
  EXPECT_EQ(http_get(port_, "/api/performance").status, 200);
  // These first writes would replace the damaged files. The checks after them show that the old
  // bytes survived under another name.
  ASSERT_EQ(http_post(port_, "/api/state", R"({"project":{"lyrics":"新"}})").status, 200);
  ASSERT_EQ(http_post(port_, "/api/performance", R"({"profile":"analysis"})").status, 200);
  const auto kept_state = files_starting_with(data_dir(), "studio-project-v3.json.unreadable-");
  const auto kept_settings = files_starting_with(data_dir(), "performance-v1.json.unreadable-");
  ASSERT_EQ(kept_state.size(), 1u);
  ASSERT_EQ(kept_settings.size(), 1u);
  EXPECT_EQ(testkit::read_file(kept_state[0]), deep_state);
  EXPECT_EQ(testkit::read_file(kept_settings[0]), cut_settings);
  // One message for each of the two files, with none added by the reads or writes in between.
  EXPECT_EQ(count_of(service->stderr_text(), "kept aside"), 2u) << service->stderr_text();

  // A state file made unreadable while the service runs reads as null.
  testkit::write_file(state, deep_state);
  // The same service is still running here, so this covers damage met after start; the status
  // request then shows that it goes on answering.
  EXPECT_EQ(http_get(port_, "/api/state").json(), Json({{"project", nullptr}}));
  EXPECT_EQ(http_get(port_, "/api/status").status, 200);
}

TEST_F(DamagedFiles, TemporaryFilesOfCutShortWritesAreRemovedAtStart) {
  const fs::path cache = data_dir() / "song-cache-v3";
  fs::create_directories(cache);
  const std::string id(32, 'a');
  // What these share is a leading dot, a name, a dot, six letters or digits and ".tmp". The name
  // may itself contain dots, as in the cloud one.
  const std::vector<fs::path> left_behind = {
      data_dir() / ".song-library-v1.Ab3dE9.tmp",
      data_dir() / ".studio-project-v3.zzzzzz.tmp",
      data_dir() / ".performance-v1.json.partial.Q1w2E3.tmp",
      cache / ("." + id + ".cloud.partial.lyrics-service.x9Y8z7.tmp"),
      cache / ("." + id + ".AAAAAA.tmp"),
  };
  // Each of these breaks that pattern somewhere and must survive. The last has no leading dot, and
  // "json" is four characters instead of six.
  const std::vector<fs::path> not_ours = {
      data_dir() / "notes.Ab3dE9.tmp",          // no leading dot
      data_dir() / ".song-library-v1.Ab3.tmp",  // random part too short
      data_dir() / ".song-library-v1.Ab3dE9",   // no ending
      data_dir() / ".Ab3dE9.tmp",               // no name before the random part
      cache / (id + ".json.tmp"),
  };
  for (const fs::path& file : left_behind) testkit::write_file(file, "{\"half");
  for (const fs::path& file : not_ours) testkit::write_file(file, "mine");
  // Every file is in place before the start, and start() returns once the service is ready, so the
  // removal must be done by then.
  auto service = start();
  for (const fs::path& file : left_behind) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : not_ours) EXPECT_TRUE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace kelvo
