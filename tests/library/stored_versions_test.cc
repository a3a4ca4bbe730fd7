// The versions a library file remembers, read again at start: each is kept
// exactly when its own five fields agree with each other, whether or not
// its file is still that version, and keeps its fingerprint when valid.
#include <gtest/gtest.h>

#include "common/atomic_write.h"
#include "common/json_text.h"
#include "common/whole_file.h"
#include "library_fixture.h"
#include "media/media_identity.h"

namespace kelvo::library {
namespace {

const Json kFingerprint = {{"scheme", "demux-audio-v1"}, {"sha256", std::string(64, 'a')}, {"packets", 1}, {"bytes", 1}};

struct StoredVersionCase {
  const char* name;
  // Changes the version of a song file that is still there (or, for
  // `stale`, was there when the version was stored).
  void (*change)(Json& version);
  bool stale;     // the file is retagged after its version is taken
  bool kept;      // the version is still in the library file after a start
  bool keeps_fingerprint;
};

const StoredVersionCase kCases[] = {
    {"unchanged file, valid fingerprint", [](Json& v) { v["audioFingerprint"] = kFingerprint; }, false, true, true},
    {"unchanged file, unknown fingerprint scheme",
     [](Json& v) { v["audioFingerprint"] = {{"scheme", "other"}, {"sha256", std::string(64, 'a')}}; }, false, true,
     false},
    {"file changed since", [](Json& v) { v["audioFingerprint"] = kFingerprint; }, true, true, true},
    {"id of another version", [](Json& v) { v["id"] = std::string(32, 'b'); }, false, false, false},
    {"path key of another file", [](Json& v) { v["pathKey"] = v["pathKey"].get<std::string>() + "x"; }, false, false,
     false},
    {"size with a fraction", [](Json& v) { v["size"] = v["size"].get<double>(); }, false, false, false},
    {"time as text", [](Json& v) { v["modifiedNs"] = std::to_string(v["modifiedNs"].get<std::int64_t>()); }, false,
     false, false},
};

TEST(StoredVersions, EachIsKeptWhenItsOwnFieldsAgreeWithOrWithoutItsFile) {
  LibraryFixture fixture;
  Json stored = Json::array();
  Json expected = Json::array();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const StoredVersionCase& c = kCases[i];
    const std::filesystem::path song = fixture.media_dir() / ("song-" + std::to_string(i) + ".mp3");
    make_song(song, c.name);
    Json version = media::media_identity(song.string()).version();
    c.change(version);
    if (c.stale) retag(song, "retagged");
    stored.push_back(version);
    if (!c.kept) continue;
    Json kept = version;
    if (!c.keeps_fingerprint) kept.erase("audioFingerprint");
    expected.push_back(kept);
  }
  // Written as the library writes it, so that it is read as written.
  write_cache(fixture.library_file(), Json{{"version", 3}, {"aliases", Json::object()}, {"audioVersions", stored},
                                           {"entries", Json::array()}});

  fixture.open();
  fixture.close();
  const Json file = parse_json(*read_whole_file(fixture.library_file()));
  ASSERT_EQ(file["audioVersions"].size(), expected.size()) << json_text(file["audioVersions"], JsonStyle::kPersisted);
  for (std::size_t i = 0, k = 0; i < std::size(kCases); ++i) {
    if (!kCases[i].kept) continue;
    EXPECT_EQ(file["audioVersions"][k], expected[k]) << kCases[i].name;
    ++k;
  }
}

}  // namespace
}  // namespace kelvo::library
