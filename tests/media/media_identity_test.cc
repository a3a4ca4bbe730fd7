/*
 * Checks how a media file is turned into a stable id, and when that id stops being valid. An id
 * hashes the resolved path with the file's size and nanosecond modification time, so the tests
 * change one of these, or the links leading to the file, and compare ids. The fixture gives each
 * test a song of known size and time. Later tests cover the memo, which holds answers while it is
 * in scope, and the JSON version, which is checked against its own hash and path.
 */
#include "media/media_identity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "common/atomic_write.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "lyrics/cache_record.h"
#include "media/file_query_memo.h"
#include "support/temp_dir.h"

namespace kelvo::media {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

struct Stat {
  std::int64_t size;
  std::int64_t modified_ns;
};

// Uses stat and not lstat, so a link reports its target. The check is EXPECT because ASSERT cannot
// be used in a function that returns a value.
Stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Seconds are widened to 64 bits before the multiplication, which a 32-bit value would overflow.
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// The hashing rule, written out independently of the code under test.
std::string expected_id(const std::string& key, const Stat& stat) {
  using namespace std::string_literals;
  // The s suffix makes a one-character string holding a zero byte; a bare "\0" would append
  // nothing. The zero bytes keep the fields apart, so size 12 with time 3 cannot hash like size 1
  // with time 23. Half of the 64 hex digits are kept.
  return sha256_hex(key + "\0"s + std::to_string(stat.size) + "\0"s + std::to_string(stat.modified_ns)).substr(0, 32);
}
// The older rule has no separators and takes the path in whatever form it is given, so one file
// can have several legacy ids.
std::string expected_legacy(const std::string& form, const Stat& stat) {
  return sha256_hex(form + std::to_string(stat.size) + std::to_string(stat.modified_ns)).substr(0, 32);
}

void set_mtime_ns(const fs::path& path, std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000LL;
  std::int64_t rest = ns % 1000000000LL;
  // Division rounds toward zero, but the nanosecond part must lie between 0 and 999999999. For
  // -1500000000 the first split is -1 s and -500000000 ns, which becomes -2 s and 500000000 ns.
  if (rest < 0) {
    seconds -= 1;
    rest += 1000000000LL;
  }
  // The first entry is the access time, which UTIME_OMIT leaves as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, rest}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Runs `body` with the current folder set to `folder`.
template <typename Body>
void in_folder(const fs::path& folder, Body body) {
  // The current folder belongs to the whole process, so it is put back for the tests that run
  // afterwards.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(previous);
}

class MediaIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Identities hold resolved paths, so the expected ones must start from a resolved root, even
    // where the temporary folder itself is reached through a link.
    root_ = fs::canonical(temp_.path());
    fs::create_directories(root_ / "music");
    song_ = root_ / "music" / "a.mp3";
    write_file(song_, std::string(1234, 'x'));
    // A time this large does not fit a double, whose neighbouring values here are 256 ns apart, so
    // any detour through floating point shows up as a wrong number.
    set_mtime_ns(song_, 1700000000123456789LL);
  }
  TempDir temp_;
  fs::path root_;
  fs::path song_;
};

TEST(MediaIdPattern, AcceptsOnlyThirtyTwoLowerHexDigits) {
  EXPECT_TRUE(is_media_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_media_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_media_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_media_id("0123456789abcdef0123456789abcdef0"));
  // With the space this is 32 characters long, so the length alone cannot refuse it.
  EXPECT_FALSE(is_media_id(" 0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_media_id("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(is_media_id(""));
}

TEST_F(MediaIdentityTest, HashesPathKeySizeAndNanosecondTime) {
  MediaIdentity identity = media_identity(song_.string());
  const Stat stat = stat_of(song_);
  // Stops here if the file system did not keep the full nanoseconds, since the checks below would
  // then fail for a reason unrelated to the identity.
  ASSERT_EQ(stat.modified_ns, 1700000000123456789LL);
  EXPECT_EQ(identity.id, expected_id(song_.string(), stat));
  EXPECT_EQ(identity.path, song_.string());
  EXPECT_EQ(identity.path_key, song_.string());
  EXPECT_EQ(identity.size, 1234);
  EXPECT_EQ(identity.modified_ns, 1700000000123456789LL);
  // The path is already absolute, clean and resolved, so its three forms are the same string and
  // leave a single legacy id.
  EXPECT_EQ(identity.legacy_ids, std::vector<std::string>{expected_legacy(song_.string(), stat)});

  // Field order, and nanoseconds carried as an exact integer through text.
  const std::string text = json_text(identity.to_json(), JsonStyle::kPersisted);
  // Matching the members as one run of text pins their order and spacing as well as their values.
  EXPECT_NE(text.find("\"size\":1234,\"modifiedNs\":1700000000123456789,\"legacyIds\":[\""), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("{\"id\":\"" + identity.id + "\",\"path\":"));
  EXPECT_EQ(parse_json(text)["modifiedNs"].get<std::int64_t>(), 1700000000123456789LL);
}

TEST_F(MediaIdentityTest, HashesNegativeTimesWithSign) {
  // This is 1.5 seconds before 1970; the hash must take the number with its minus sign.
  set_mtime_ns(song_, -1500000000LL);
  MediaIdentity identity = media_identity(song_.string());
  EXPECT_EQ(identity.modified_ns, -1500000000LL);
  EXPECT_EQ(identity.id, expected_id(song_.string(), {1234, -1500000000LL}));
}

TEST_F(MediaIdentityTest, LegacyIdsCoverEachDistinctPathFormSorted) {
  // The folder has to exist, because the system looks up "other" before it follows the ".." behind
  // it.
  fs::create_directories(root_ / "other");
  in_folder(root_, [&] {
    // Passed form, its lexical clean-up ("." and "//" dropped, ".." kept),
    // and the resolved path.
    const std::string passed = "other/..//music/./a.mp3";
    MediaIdentity identity = media_identity(passed);
    const Stat stat = stat_of(song_);
    std::vector<std::string> expected = {expected_legacy(passed, stat), expected_legacy("other/../music/a.mp3", stat),
                                         expected_legacy(song_.string(), stat)};
    // The ids are hashes, so their order says nothing about the order of the path forms; the list
    // is sorted by id.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(identity.legacy_ids, expected);
    EXPECT_EQ(identity.path, song_.string());
    EXPECT_EQ(identity.id, expected_id(song_.string(), stat));
  });
}

TEST_F(MediaIdentityTest, LinksGiveTheTargetsIdentity) {
  fs::create_symlink(song_, root_ / "link.mp3");
  fs::create_directory_symlink(root_ / "music", root_ / "linked-music");
  fs::create_directories(root_ / "deep" / "inner");
  // The system follows "up" into music before applying "..", so up/../music/a.mp3 leads back to
  // the song. Dropping "up/.." as text would give deep/inner/music/a.mp3, which does not exist.
  fs::create_directory_symlink(root_ / "music", root_ / "deep" / "inner" / "up");
  const std::string id = media_identity(song_.string()).id;
  for (const fs::path& way : {root_ / "link.mp3", root_ / "linked-music" / "a.mp3",
                              root_ / "deep" / "inner" / "up" / ".." / "music" / "a.mp3"}) {
    MediaIdentity identity = media_identity(way.string());
    EXPECT_EQ(identity.id, id) << way;
    EXPECT_EQ(identity.path, song_.string()) << way;
  }
}

TEST_F(MediaIdentityTest, TouchingTheFileGivesANewId) {
  const std::string before = media_identity(song_.string()).id;
  Json record = {{"complete", true},
                 {"result", {{"segments", {{{"text", "la"}, {"start", 0}, {"end", 1}}}}, {"lrc", "[00:00.00]la"}}}};
  // The record is stored under the id of the untouched file, so it can be found only while that id
  // holds.
  write_cache(root_ / "cache" / (before + ".json"), record);
  ASSERT_TRUE(lyrics::read_record(root_ / "cache", before));

  // One nanosecond later is enough to change the id, and the cached lyrics are then no longer
  // found.
  set_mtime_ns(song_, 1700000000123456790LL);
  const std::string after = media_identity(song_.string()).id;
  EXPECT_NE(after, before);
  EXPECT_FALSE(lyrics::read_record(root_ / "cache", after));
}

TEST_F(MediaIdentityTest, MemoAnswersEachPathOnceOnItsThreadOnly) {
  const fs::path link = root_ / "music" / "link.mp3";
  fs::create_symlink(song_, link);
  const std::string first = media_identity(link.string()).id;
  {
    // The first queries below fill the memo. After that the song's time changes and the link is
    // pointed at a folder, so a fresh look at the file system would give different answers.
    FileQueryMemo memo;
    EXPECT_EQ(media_identity(link.string()).id, first);
    EXPECT_EQ(resolved_path(link.string()), song_.string());
    set_mtime_ns(song_, 1700000000123456790LL);
    fs::remove(link);
    fs::create_symlink(root_ / "music", link);
    {
      FileQueryMemo inner;  // the outer memo keeps answering
      EXPECT_EQ(media_identity(link.string()).id, first);
      EXPECT_EQ(resolved_path(link.string()), song_.string());
    }
    EXPECT_EQ(media_identity(link.string()).id, first);
    // Another thread asks the file system.
    std::string elsewhere;
    // The join comes before the result is read, so the two threads do not touch the string at the
    // same time.
    std::thread([&] { elsewhere = resolved_path(link.string()); }).join();
    EXPECT_EQ(elsewhere, (root_ / "music").string());
    // Failures are not remembered: a file that appears is found.
    const fs::path later = root_ / "music" / "later.mp3";
    EXPECT_THROW(media_identity(later.string()), std::system_error);
    write_file(later, "x");
    EXPECT_TRUE(media_identity(later.string()).regular_file);
  }
  // With the memo out of scope, the same path is looked up afresh and leads to the folder.
  EXPECT_EQ(resolved_path(link.string()), (root_ / "music").string());
  EXPECT_FALSE(media_identity(link.string()).regular_file);
}

// Read ahead for many files at once, the memo answers as each query would:
// files in plain, linked and oddly written folders, links as last names.
TEST_F(MediaIdentityTest, PrefetchAnswersAsEachQueryWould) {
  fs::create_symlink(song_, root_ / "music" / "link.mp3");
  fs::create_directory_symlink(root_ / "music", root_ / "linked-music");
  write_file(root_ / "music" / "b.mp3", "bb");
  const std::vector<std::string> paths = {
      song_.string(),
      (root_ / "music" / "b.mp3").string(),
      (root_ / "music" / "link.mp3").string(),
      (root_ / "linked-music" / "b.mp3").string(),
      root_.string() + "/music/../music/b.mp3",
      root_.string() + "//music/./b.mp3",
      (root_ / "music").string(),
  };
  std::vector<MediaIdentity> expected;
  std::vector<std::string> resolutions;
  // The expected answers are collected before any memo exists, so they come from the file system
  // itself.
  for (const std::string& path : paths) {
    resolutions.push_back(resolved_path(path));
    expected.push_back(media_identity(resolutions.back()));
  }
  FileQueryMemo memo;
  prefetch_identities(paths);
  // Changes now go unseen: the memo answers from what it read ahead.
  set_mtime_ns(song_, 1700000000123456790LL);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(resolved_path(paths[i]), resolutions[i]);
    // Resolving first and then asking for the identity repeats the two steps used for the expected
    // values, so both calls must be answered from the memo for the old time to appear.
    const MediaIdentity identity = media_identity(resolved_path(paths[i]));
    EXPECT_EQ(identity.to_json(), expected[i].to_json());
    EXPECT_EQ(identity.regular_file, expected[i].regular_file);
  }
}

TEST_F(MediaIdentityTest, SharedMemoIsReadOnEveryThreadAndTakesNothingNew) {
  const fs::path later = root_ / "music" / "later.mp3";
  FileQueryMemo memo;
  // This query puts the song's old id into the memo before sharing begins.
  const std::string first = media_identity(song_.string()).id;
  {
    FileQueryMemo::Sharing sharing(memo);
    set_mtime_ns(song_, 1700000000123456790LL);
    write_file(later, "x");
    std::string seen;
    std::string fresh;
    std::thread([&] {
      // The reader connects this thread to the shared memo. Without it the thread would see the
      // song's new time, as the plain thread in the earlier memo test did.
      FileQueryMemo::Reader reader(memo);
      seen = media_identity(song_.string()).id;
      fresh = media_identity(later.string()).id;
    }).join();
    EXPECT_EQ(seen, first);
    // The new file was not in the memo, so both threads work it out from the file system and must
    // agree.
    EXPECT_EQ(fresh, media_identity(later.string()).id);
  }
  // What was answered while shared was not remembered.
  fs::remove(later);
  // Had either thread's answer been kept, this call would return an id for the removed file
  // instead of throwing.
  EXPECT_THROW(media_identity(later.string()), std::system_error);
}

TEST_F(MediaIdentityTest, MissingFileFailsWithTheSystemsMessage) {
  // Caught by hand because both the error code and the text are examined; FAIL covers the case
  // where nothing is thrown.
  try {
    media_identity((root_ / "music" / "gone.mp3").string());
    FAIL() << "no failure";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(failure.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST_F(MediaIdentityTest, NormalizedPathNeedsNoFile) {
  // Neither x nor y exists, so the ".." has to be settled on the text of the path.
  EXPECT_EQ(normalized_path((root_ / "music" / "x" / ".." / "y" / "." / "z.mp3").string()),
            (root_ / "music" / "y" / "z.mp3").string());
  EXPECT_EQ(normalized_path(root_.string() + "//nothing///here/"), (root_ / "nothing" / "here").string());
  in_folder(root_ / "music", [&] { EXPECT_EQ(normalized_path("a.mp3"), song_.string()); });
  // The length of 8 carries the zero byte and the "b" into the path; the literal alone would stop
  // at /tmp/a.
  EXPECT_THROW(normalized_path(std::string("/tmp/a\0b", 8)), std::exception);
}

TEST_F(MediaIdentityTest, VersionValidatesItsFiveFields) {
  // A version is the JSON form of an identity with the members id, path, pathKey, size and
  // modifiedNs. What media_version returns for a good one equals its input.
  const Json valid = media_identity(song_.string()).version();
  ASSERT_TRUE(media_version(valid));
  EXPECT_EQ(*media_version(valid), valid);

  // Extra members are not copied; the five fields come back in order.
  Json with_extra = valid;
  with_extra["audioFingerprint"] = {{"scheme", "x"}};
  EXPECT_EQ(*media_version(with_extra), valid);

  // A null value means that the field is removed, except in the upper-case row, which builds its
  // value in the loop.
  struct Case {
    const char* what;
    const char* field;
    Json value;
  };
  // Some rows have a wrong type or form. Others look plausible, such as size 1235, but then the id
  // is no longer the hash of the path key, size and time beside it.
  const std::vector<Case> tampered = {
      {"size true", "size", true},
      {"size 1.0", "size", 1234.0},
      {"size -1", "size", -1},
      {"size as text", "size", "1234"},
      {"size changed", "size", 1235},
      {"time changed", "modifiedNs", 1700000000123456788LL},
      {"time as double", "modifiedNs", 1.7e18},
      {"id upper case", "id", nullptr},
      {"id too short", "id", valid["id"].get<std::string>().substr(1)},
      {"id of another version", "id", std::string(32, 'a')},
      {"pathKey differs", "pathKey", song_.string() + "/"},
      {"pathKey missing", "pathKey", Json()},
      {"path relative", "path", "music/a.mp3"},
      {"path not a string", "path", 5},
  };
  for (const Case& c : tampered) {
    Json value = valid;
    // This test must come before the null check, because the row's value is null too and the id
    // would otherwise be erased.
    if (std::string(c.what) == "id upper case") {
      std::string id = valid["id"];
      for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      value["id"] = id;
    } else if (c.value.is_null()) {
      value.erase(c.field);
    } else {
      value[c.field] = c.value;
    }
    EXPECT_FALSE(media_version(value)) << c.what;
  }
  EXPECT_FALSE(media_version(Json::array()));
  EXPECT_FALSE(media_version("text"));
  Json nul_path = valid;
  // The same path makes normalized_path throw; here it must end as a refused version and not as an
  // exception.
  nul_path["path"] = std::string("/tmp/a\0b", 8);
  EXPECT_FALSE(media_version(nul_path));
}

TEST_F(MediaIdentityTest, VersionOutlivesTheFileButNotANewLinkInItsPath) {
  const Json version = media_identity(song_.string()).version();
  fs::remove(song_);
  // The size and time are compared with the stored id and not with the disk, so a deleted file
  // keeps its version.
  EXPECT_TRUE(media_version(version));

  // The folder becomes a link to another folder: the path now resolves elsewhere.
  fs::rename(root_ / "music", root_ / "moved");
  // The old path now leads into "moved", so resolving it no longer gives the stored path key,
  // although the text of the version is unchanged.
  fs::create_directory_symlink(root_ / "moved", root_ / "music");
  EXPECT_FALSE(media_version(version));
}

TEST_F(MediaIdentityTest, VersionReadBackFromTextKeepsExactIntegers) {
  const Json version = media_identity(song_.string()).version();
  const Json reread = parse_json(json_text(version, JsonStyle::kPersisted));
  ASSERT_TRUE(media_version(reread));
  // A time that had passed through a double on the way would come back as a multiple of 256.
  EXPECT_EQ((*media_version(reread))["modifiedNs"].get<std::int64_t>(), 1700000000123456789LL);
}

}  // namespace
}  // namespace kelvo::media
