// Many threads at once: adding, removing, saving and listing while the
// fingerprint thread scans. Run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "library_fixture.h"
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

}  // namespace
}  // namespace kelvo::library
