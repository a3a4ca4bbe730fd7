// Many threads at once: adding, removing, saving and listing while the
// fingerprint thread scans. Run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/json_text.h"
#include "library_fixture.h"
#include "lyrics/cache_record.h"
#include "media/media_identity.h"

namespace kelvo::library {
namespace {

TEST(LibraryStress, ConcurrentOperationsKeepTheFileWhole) {
  LibraryFixture fixture;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    auto path = fixture.media_dir() / ("song" + std::to_string(i) + ".mp3");
    make_song(path, "s" + std::to_string(i), 3, 300 + 100 * i);
    paths.push_back(path.string());
  }
  SongLibrary& library = fixture.open();
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!done) {
      if (std::filesystem::exists(fixture.library_file()) &&
          parse_json_or_discarded(testkit::read_file(fixture.library_file())).is_discarded()) {
        ++broken;
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < 15; ++round) {
        const std::string& path = paths[(t + round) % paths.size()];
        const std::string id = media::media_identity(path).id;
        switch ((t + round) % 4) {
          case 0:
            library.add(Json::array({path}));
            break;
          case 1:
            library.save_manual(id, lyrics("第" + std::to_string(round) + "句"), false, path);
            break;
          case 2:
            library.remove(Json::array({id}));
            break;
          default:
            library.snapshot();
            library.cached(id, path, true);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  EXPECT_FALSE(parse_json_or_discarded(testkit::read_file(fixture.library_file())).is_discarded());
}

// A start over thousands of songs spreads its file lookups and record reads
// over threads (run under ThreadSanitizer by the test script): every song
// still gets its own record, in library order, and a second start gives the
// same listing and file.
TEST(LibraryStress, LargeLibraryLoadsTheSameOnManyThreads) {
  LibraryFixture fixture;
  Json paths = Json::array();
  // More songs than three of load's batches, so that batches overlap.
  for (int i = 0; i < 4500; ++i) {
    const auto path = fixture.media_dir() / ("song-" + std::to_string(i) + ".mp3");
    testkit::write_file(path, "ID3" + std::to_string(i));
    paths.push_back(path.string());
  }
  std::filesystem::create_directories(fixture.cache_dir());
  const Json ids = fixture.open().add(paths)["added"];
  fixture.close();
  ASSERT_EQ(ids.size(), paths.size());
  for (std::size_t i = 0; i < ids.size(); i += 3) {
    testkit::write_file(lyrics::record_file(fixture.cache_dir(), ids[i].get<std::string>()),
                        json_text(record_of(lyrics("第" + std::to_string(i) + "句")), JsonStyle::kPersisted));
  }

  const Json listed = fixture.open().snapshot();
  const std::string file = testkit::read_file(fixture.library_file());
  ASSERT_EQ(listed["entries"].size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(listed["entries"][i]["id"], ids[i]);
    EXPECT_EQ(listed["entries"][i]["status"], i % 3 == 0 ? "ready" : "waiting") << i;
  }
  fixture.close();
  EXPECT_EQ(fixture.open().snapshot(), listed);
  EXPECT_EQ(testkit::read_file(fixture.library_file()), file);
}

}  // namespace
}  // namespace kelvo::library
