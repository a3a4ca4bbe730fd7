// When the library file is written: outside the library lock, and with the
// fingerprints scanned in the background gathered rather than written one
// by one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/atomic_write.h"
#include "library_fixture.h"
#include "lyrics/cache_record.h"
#include "media/media_identity.h"
#include "support/media_fixtures.h"

namespace kelvo::library {
namespace {

using namespace std::chrono_literals;

std::string add_song(LibraryFixture& fixture, const std::string& name) {
  const std::filesystem::path path = fixture.media_dir() / name;
  make_song(path, name);
  return media::media_identity(path.string()).id;
}

bool fingerprinted(const Json& file, const std::string& id) {
  for (const Json& version : file["audioVersions"]) {
    if (version["id"] == id) return version.contains("audioFingerprint");
  }
  return false;
}

std::vector<std::string> entry_ids(const Json& file) {
  std::vector<std::string> ids;
  for (const Json& entry : file["entries"]) ids.push_back(entry["id"].get<std::string>());
  return ids;
}

// An add on another thread whose library file write is held open until
// `release` is set.
struct HeldAdd {
  std::promise<void> held;
  std::promise<void> release;
  std::future<Json> answer;
};

// Starts adding the song `name` with its write held; true once the write is held.
bool add_with_write_held(LibraryFixture& fixture, SongLibrary& library, const std::string& name, HeldAdd& add) {
  fixture.hold_next_write(add.held, add.release.get_future().share());
  const std::string path = (fixture.media_dir() / name).string();
  add.answer = std::async(std::launch::async, [&library, path] { return library.add(Json::array({path})); });
  return add.held.get_future().wait_for(20s) == std::future_status::ready;
}

TEST(LibraryWrites, ListingIsAnsweredWhileAWriteIsHeldOpen) {
  LibraryFixture fixture;
  SongLibrary& library = fixture.open();
  const std::string first = add_song(fixture, "first.mp3");
  const std::string second = add_song(fixture, "second.mp3");
  library.add(Json::array({(fixture.media_dir() / "first.mp3").string()}));

  HeldAdd adding;
  ASSERT_TRUE(add_with_write_held(fixture, library, "second.mp3", adding));
  std::future<std::string> listing =
      std::async(std::launch::async, [&] { return library.snapshot_text(JsonStyle::kPersisted); });
  const bool answered = listing.wait_for(20s) == std::future_status::ready;
  adding.release.set_value();
  ASSERT_TRUE(answered) << "the listing waited for the library file write";
  EXPECT_EQ(entry_ids(parse_json(listing.get())), (std::vector<std::string>{first, second}));
  // The add answers once its change is on disk.
  EXPECT_EQ(adding.answer.get()["added"], Json::array({second}));
  EXPECT_EQ(entry_ids(parse_json(testkit::read_file(fixture.library_file()))),
            (std::vector<std::string>{first, second}));
}

std::string entry_name(const Json& file, const std::string& id) {
  for (const Json& entry : file["entries"]) {
    if (entry["id"] == id) return entry["name"].get<std::string>();
  }
  return "";
}

// A write streams the library as it stood when its text was taken: a song
// edited while the write goes on is neither half in it nor lost, but goes
// with the next write.
TEST(LibraryWrites, ASongEditedDuringAWriteGoesWithTheNext) {
  LibraryFixture fixture;
  const std::string first = add_song(fixture, "first.mp3");
  const std::string second = add_song(fixture, "second.mp3");
  fixture.set_gathered_write_interval(std::chrono::hours(1));
  SongLibrary& library = fixture.open();
  library.add(Json::array({(fixture.media_dir() / "first.mp3").string()}));

  HeldAdd adding;
  ASSERT_TRUE(add_with_write_held(fixture, library, "second.mp3", adding));
  library.edit_gathered([&](const SongLibrary::EntryOf& entry_of) {
    (*entry_of(first))["name"] = "renamed.mp3";
    return true;
  });
  adding.release.set_value();
  EXPECT_EQ(adding.answer.get()["added"], Json::array({second}));
  const Json written = parse_json(testkit::read_file(fixture.library_file()));
  EXPECT_EQ(entry_ids(written), (std::vector<std::string>{first, second}));
  EXPECT_EQ(entry_name(written, first), "first.mp3") << "the write took an edit made after its text";

  library.write_gathered(/*done=*/true);
  EXPECT_EQ(entry_name(parse_json(testkit::read_file(fixture.library_file())), first), "renamed.mp3")
      << "the edit made during the write was lost";
}

TEST(LibraryWrites, ScannedFingerprintsAreGatheredAndAKillLosesOnlyThem) {
  LibraryFixture fixture;
  // Songs with lyrics are scanned, for reuse across their versions.
  std::vector<std::string> ids;
  Json paths = Json::array();
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    ids.push_back(add_song(fixture, name));
    paths.push_back((fixture.media_dir() / name).string());
    write_cache(lyrics::record_file(fixture.cache_dir(), ids.back()), record_of(lyrics(name)));
  }
  std::promise<void> held;
  std::promise<void> release;
  fixture.hold_scan_of(ids[1], held, release.get_future().share());
  // Written when the scans are done, never on the clock, whatever the load.
  fixture.set_gathered_write_interval(std::chrono::hours(1));
  SongLibrary& library = fixture.open();
  library.add(paths);
  const int writes_after_add = fixture.writes();

  // a is scanned, b's scan is under way: what a kill would leave now.
  ASSERT_EQ(held.get_future().wait_for(20s), std::future_status::ready);
  const Json left_by_kill = parse_json(testkit::read_file(fixture.library_file()));
  EXPECT_EQ(entry_ids(left_by_kill), ids);
  EXPECT_FALSE(fingerprinted(left_by_kill, ids[0])) << "a fingerprint was written as soon as it was scanned";
  EXPECT_EQ(fixture.writes(), writes_after_add);
  release.set_value();

  // Once the scans are done, one write holds them all.
  for (const std::string& id : ids) EXPECT_TRUE(fixture.wait_for_fingerprint(id)) << id;
  EXPECT_EQ(fixture.writes(), writes_after_add + 1);

  // A restart from what the kill left scans again what it lost.
  fixture.close();
  write_cache(fixture.library_file(), left_by_kill);
  fixture.open();
  const Json restarted = parse_json(fixture.library().snapshot_text(JsonStyle::kPersisted));
  EXPECT_EQ(entry_ids(restarted), ids);
  for (const std::string& id : ids) EXPECT_TRUE(fixture.wait_for_fingerprint(id)) << id;
}

// Each recognised song of a batch queues one scan and so empties the scan
// queue again: after a write of gathered fingerprints, the next waits for
// the interval (or goes with a request's change).
TEST(LibraryWrites, ScansDoneSoonAfterAWriteWaitForTheInterval) {
  LibraryFixture fixture;
  std::vector<std::string> ids;
  for (const char* name : {"first.mp3", "second.mp3"}) {
    ids.push_back(add_song(fixture, name));
    write_cache(lyrics::record_file(fixture.cache_dir(), ids.back()), record_of(lyrics(name)));
  }
  fixture.set_gathered_write_interval(std::chrono::hours(1));
  SongLibrary& library = fixture.open();
  library.add(Json::array({(fixture.media_dir() / "first.mp3").string()}));
  ASSERT_TRUE(fixture.wait_for_fingerprint(ids[0]));
  const int writes = fixture.writes();

  library.add(Json::array({(fixture.media_dir() / "second.mp3").string()}));
  // Scanned, and shown, but not yet written on its own.
  bool scanned = false;
  for (int i = 0; i < 400 && !scanned; ++i) {
    const Json listed = parse_json(library.snapshot_text(JsonStyle::kPersisted));
    scanned = listed["entries"].size() == 2 && listed["entries"][1].contains("audioFingerprint");
    if (!scanned) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(scanned);
  EXPECT_EQ(fixture.writes(), writes + 1) << "the add's write only";
  EXPECT_FALSE(fingerprinted(parse_json(testkit::read_file(fixture.library_file())), ids[1]));
  // The next change of a request takes it along.
  library.persist();
  EXPECT_TRUE(fingerprinted(parse_json(testkit::read_file(fixture.library_file())), ids[1]));
}

}  // namespace
}  // namespace kelvo::library
