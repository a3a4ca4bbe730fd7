// Cache lookups across identities and reuse of lyrics between versions of
// one file whose encoded audio is the same.
#include <gtest/gtest.h>

#include <thread>

#include "common/atomic_write.h"
#include "library_fixture.h"
#include "lyrics/cache_record.h"
#include "media/media_identity.h"

namespace kelvo::library {
namespace {

// A lookup follows aliases to the last id: d goes to a, b and then c. An id without an alias is
// its own answer, and an id on a cycle gives itself back instead of looping for ever.
TEST(CanonicalId, FollowsChainsAndStopsOnCycles) {
  LibraryFixture fixture;
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  // A braced list of pairs that each start with a string becomes a JSON object, so the aliases are
  // written as old id to newer id.
  write_cache(fixture.library_file(), Json{{"version", 3}, {"aliases", {{a, b}, {b, c}, {d, a}}}});
  SongLibrary& library = fixture.open();
  EXPECT_EQ(library.canonical_id(a), c);
  EXPECT_EQ(library.canonical_id(d), c);
  EXPECT_EQ(library.canonical_id(c), c);

  LibraryFixture cyclic;
  write_cache(cyclic.library_file(), Json{{"version", 3}, {"aliases", {{a, b}, {b, a}}}});
  SongLibrary& looped = cyclic.open();
  EXPECT_EQ(looped.canonical_id(a), a);
  EXPECT_EQ(looped.canonical_id(b), b);
}

TEST(CachedLookup, OldIdAliasedToNewerFindsNewerLyricsAndLegacyRecordsMoveForward) {
  LibraryFixture fixture;
  const auto song = fixture.media_dir() / "song.mp3";
  make_song(song, "one");
  const media::MediaIdentity identity = media::media_identity(song.string());
  ASSERT_FALSE(identity.legacy_ids.empty());
  const std::string legacy = identity.legacy_ids.front();
  // Were the two ids equal, the record below would be found directly and the move to the current
  // id would go untested.
  ASSERT_NE(legacy, identity.id);
  // A record stored only under the legacy id of this version.
  write_cache(lyrics::record_file(fixture.cache_dir(), legacy), record_of(lyrics("旧")));
  SongLibrary& library = fixture.open();
  library.add(Json::array({song.string()}));

  // Audio resolution is off here, so the legacy ids alone must lead to the record.
  EXPECT_EQ(library.cached(identity.id, std::nullopt, false)["segments"][0]["text"], "旧");
  // The lookup has a lasting effect: it writes the record under the current id, adds the audio
  // version, and keeps segment members such as "extra".
  std::optional<Json> moved = lyrics::read_record(fixture.cache_dir(), identity.id);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["audioVersion"], identity.version());
  EXPECT_EQ((*moved)["result"]["segments"][0]["extra"], "kept");
  // Not a MediaId: nothing is looked up.
  EXPECT_TRUE(library.cached(Json(std::string(32, 'A'))).is_null());
  EXPECT_TRUE(library.cached(Json(5)).is_null());
}

// Starts each test with one version of a song that has both lyrics and a saved fingerprint. The
// tests then change the file on disk and ask what the library reuses. SetUp must wait for the
// fingerprint, because the file may be rewritten right after it, and the first version's audio
// could then no longer be scanned.
class AudioReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = fixture_.media_dir() / "song.mp3";
    make_song(song_, "first");
    SongLibrary& library = fixture_.open();
    first_ = library.add(Json::array({song_.string()}))["added"][0].get<std::string>();
    ASSERT_TRUE(library.commit_recognition(first_, record_of(lyrics("第一版"))));
    // The commit queues a background scan of the version.
    ASSERT_TRUE(fixture_.wait_for_fingerprint(first_));
  }

  LibraryFixture fixture_;
  std::filesystem::path song_;
  std::string first_;
};

// Retagging gives the file a new id but leaves its encoded audio alone, so both versions have the
// same fingerprint. That match is what lets the lyrics pass from the first id to the second.
TEST_F(AudioReuse, RetaggedFileGetsTheOldLyricsUnderItsNewId) {
  retag(song_, "retitled");
  const std::string second = media::media_identity(song_.string()).id;
  ASSERT_NE(second, first_);
  SongLibrary& library = fixture_.library();
  // Without audio resolution nothing is reused and nothing is scanned.
  EXPECT_TRUE(library.cached(first_, song_.string(), false).is_null());
  EXPECT_EQ(fixture_.scans_of(second), 0);

  // The id is the old one while the path leads to the retagged file. The answer is stored under
  // the id the file has now, and the old id becomes an alias of it.
  const Json result = library.cached(first_, song_.string(), true);
  EXPECT_EQ(result["segments"][0]["text"], "第一版");
  std::optional<Json> reused = lyrics::read_record(fixture_.cache_dir(), second);
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)["reusedFromMediaId"], first_);
  EXPECT_EQ((*reused)["audioVersion"]["id"], second);
  EXPECT_EQ(library.canonical_id(first_), second);
  const Json listing = library.snapshot();
  bool found = false;
  for (const Json& entry : listing["entries"]) {
    if (entry["id"] == second) {
      found = true;
      EXPECT_EQ(entry["status"], "ready");
      // The record made by lyrics() has a single segment, hence one cue.
      EXPECT_EQ(entry["cueCount"], 1);
      EXPECT_TRUE(entry.contains("audioFingerprint"));
    }
  }
  EXPECT_TRUE(found);
}

// Keeps the order of the listing, so callers compare both the ids and their sequence.
std::vector<std::string> entry_ids(SongLibrary& library) {
  std::vector<std::string> ids;
  const Json listing = library.snapshot();
  for (const Json& entry : listing["entries"]) ids.push_back(entry["id"].get<std::string>());
  return ids;
}

// After the reuse, first_ is an alias of second. Removal resolves the given id first, so asking to
// remove first_ takes away the entry of second and leaves the one listed under first_.
TEST_F(AudioReuse, RemovingByTheOlderIdRemovesTheSongUnderItsNewId) {
  retag(song_, "retitled");
  const std::string second = media::media_identity(song_.string()).id;
  SongLibrary& library = fixture_.library();
  ASSERT_FALSE(library.cached(first_, song_.string(), true).is_null());
  ASSERT_EQ(library.canonical_id(first_), second);
  // The reuse listed the new version beside the old entry.
  ASSERT_EQ(entry_ids(library), (std::vector<std::string>{first_, second}));

  EXPECT_EQ(library.remove(Json::array({first_})), (Json{{"removed", true}}));
  EXPECT_EQ(entry_ids(library), std::vector<std::string>{first_}) << "the id resolves to the new version's entry";
  std::vector<std::string> saved;
  // Reads the file itself, since the snapshot above shows only what the library holds in memory.
  const Json file = parse_json(testkit::read_file(fixture_.library_file()));
  for (const Json& entry : file["entries"]) saved.push_back(entry["id"].get<std::string>());
  EXPECT_EQ(saved, std::vector<std::string>{first_}) << "the removal was not saved";
}

TEST_F(AudioReuse, TheWorkerAnswersFromTheOtherVersionsLyrics) {
  retag(song_, "retitled");
  SongLibrary& library = fixture_.library();
  const std::string second = library.add(Json::array({song_.string()}))["added"][0].get<std::string>();
  ASSERT_NE(second, first_);
  // The submission looks up the new version only; the worker also asks
  // which other version holds the same audio.
  SubmitOptions options;
  options.resolve_audio = false;
  JobPtr job = library.submit(second, options);
  Json record = job->snapshot();
  // Waits at most 2400 times 25 ms, which is 60 seconds, and only while the job is still queued.
  for (int i = 0; i < 2400 && record["status"] == "queued"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    record = job->snapshot();
  }
  EXPECT_EQ(record["status"], "complete") << record.dump();
  EXPECT_EQ(record["message"], "已复用同一音轨的歌词缓存");
  EXPECT_EQ(record["progress"], 100);
  EXPECT_EQ(record["result"]["segments"][0]["text"], "第一版");
  EXPECT_EQ((*lyrics::read_record(fixture_.cache_dir(), second))["reusedFromMediaId"], first_);
}

// Encoding again changes the audio packets, so the fingerprints differ. No lyrics are returned,
// and no record may appear under the new id.
TEST_F(AudioReuse, ReencodedFileGetsNothing) {
  reencode(song_);
  EXPECT_TRUE(fixture_.library().cached(first_, song_.string(), true).is_null());
  EXPECT_FALSE(lyrics::read_record(fixture_.cache_dir(), media::media_identity(song_.string()).id));
}

// The file on disk ends up as a third version whose audio equals the first one's. Reuse is still
// refused, because the newest version with lyrics cannot be compared, and answering with the first
// version's older lyrics could hide the newer ones.
TEST_F(AudioReuse, NewerVersionWithoutFingerprintBlocksReuse) {
  SongLibrary& library = fixture_.library();
  retag(song_, "second");
  const std::string second = media::media_identity(song_.string()).id;
  // Must come before the add and the commit, since either could lead to a scan that gives this
  // version a fingerprint.
  fixture_.make_blind(second);
  library.add(Json::array({song_.string()}));
  ASSERT_TRUE(library.commit_recognition(second, record_of(lyrics("第二版"))));
  // The second version's lyrics are the newer ones, by a clear margin.
  const Json first_record = *lyrics::read_record(fixture_.cache_dir(), first_);
  Json second_record = *lyrics::read_record(fixture_.cache_dir(), second);
  // Two saves made moments apart might be too close to order, so the second is set 60 seconds
  // after the first.
  second_record["savedAt"] = first_record["savedAt"].get<double>() + 60;
  write_cache(lyrics::record_file(fixture_.cache_dir(), second), second_record);
  retag(song_, "third");
  // The newest other version (second) has lyrics but no known fingerprint.
  EXPECT_TRUE(library.cached(second, song_.string(), true).is_null());
  EXPECT_TRUE(library.cached(first_, song_.string(), true).is_null());
}

// Both threads ask about a version not scanned yet. The fixture's scan sleeps for 50 ms, so the
// second request normally arrives while the first scan runs and has to share its outcome.
TEST_F(AudioReuse, TwoConcurrentRequestsCauseOneScan) {
  retag(song_, "again");
  const std::string second = media::media_identity(song_.string()).id;
  SongLibrary& library = fixture_.library();
  Json results[2];
  // Each thread writes its own array element, and the elements are read only after both joins, so
  // no lock is needed.
  std::thread a([&] { results[0] = library.cached(first_, song_.string(), true); });
  std::thread b([&] { results[1] = library.cached(first_, song_.string(), true); });
  a.join();
  b.join();
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0]["segments"][0]["text"], "第一版");
  EXPECT_EQ(fixture_.scans_of(second), 1);
}

}  // namespace
}  // namespace kelvo::library
