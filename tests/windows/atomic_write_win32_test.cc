// The atomic JSON write on Windows (common/file_replace_win32.cc); the
// POSIX cases, with file modes and size limits, are in
// tests/common/atomic_write_test.cc.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/atomic_write.h"
#include "common/json_text.h"
#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WriteCacheWin32, WritesTheDocumentUnderAnyNameAndLeavesOnlyIt) {
  testkit::TempDir dir;
  const std::filesystem::path folder = dir.path() / std::filesystem::path(L"\u6b4c\u8bcd \u00e9t\u00e9") / "new";
  const auto path = folder / std::filesystem::path(L"\u6708\u4eae.json");
  write_cache(path, parse_json(R"({"歌名":"月亮代表我的心","n":[1,2.5]})"));
  write_cache(path, parse_json(R"({"歌名":"甜蜜蜜"})"));
  EXPECT_EQ(read_whole_file(path).value_or(""), "{\"歌名\":\"甜蜜蜜\"}");
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST(WriteCacheWin32, AFolderInTheWayFailsAndLeavesNoTemporary) {
  testkit::TempDir dir;
  const auto path = dir.path() / "record.json";
  write_cache(path, Json{{"a", 1}});
  const auto blocked = dir.path() / "blocked.json";
  std::filesystem::create_directories(blocked / "child");
  EXPECT_THROW(write_cache(blocked, Json{{"b", 2}}), std::runtime_error);
  EXPECT_EQ(read_whole_file(path).value_or(""), R"({"a":1})");
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(WriteCacheWin32, ReadersNeverBlockTheReplaceNorSeeAPart) {
  // The service reads its files (read_whole_file) while other threads
  // replace them: a reader holding the file open must not make the
  // replace fail, and must see a whole document. Readers hold a file for
  // moments, one after another: where the system cannot rename over an
  // open file (Wine among them) a reader that never let go would hold the
  // name for good, which no reader of the service does.
  testkit::TempDir dir;
  const auto path = dir.path() / "library.json";
  write_cache(path, Json{{"n", 0}});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      std::optional<std::string> text = read_whole_file(path);
      if (text && parse_json_or_discarded(*text).is_discarded()) ++bad;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Json big = Json::array();
  for (int i = 0; i < 2000; ++i) big.push_back("第" + std::to_string(i) + "行歌词");
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      write_cache(path, Json{{"n", i}, {"lines", big}});
    } catch (const std::runtime_error&) {
      ++failed;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace kelvo
