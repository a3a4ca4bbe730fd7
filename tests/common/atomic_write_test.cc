#include "common/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "common/json_text.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

TEST(WriteCache, WritesCompactUtf8WithoutTrailingLineFeedAndOwnerOnly) {
  testkit::TempDir dir;
  const auto path = dir.path() / "new" / "folder" / "state.json";
  write_cache(path, parse_json(R"({"歌名":"月亮代表我的心","n":[1,2.5]})"));
  EXPECT_EQ(testkit::read_file(path), "{\"歌名\":\"月亮代表我的心\",\"n\":[1,2.5]}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // Nothing but the target is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// While it lives, files this process writes may not grow past `bytes`: a
// longer write fails with EFBIG (SIGXFSZ is ignored meanwhile, so that the
// write fails instead of ending the program).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WriteCache, FailureKeepsThePreviousContentAndLeavesNoTemporary) {
  testkit::TempDir dir;
  const auto path = dir.path() / "record.json";
  write_cache(path, Json{{"a", 1}});
  {
    // The write of the target's new content fails half-way.
    FileSizeLimit limit(16);
    EXPECT_THROW(write_cache(path, Json{{"b", std::string(100, 'x')}}), std::runtime_error);
  }
  EXPECT_EQ(testkit::read_file(path), R"({"a":1})");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A folder in the way of the rename makes the write fail too.
  const auto blocked = dir.path() / "blocked.json";
  std::filesystem::create_directories(blocked / "child");
  EXPECT_THROW(write_cache(blocked, Json{{"b", 2}}), std::runtime_error);
  EXPECT_EQ(testkit::read_file(path), R"({"a":1})");
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// A text given in pieces is the file once all of them are written; a
// maker that fails after some leaves the previous content and nothing else.
TEST(WriteCache, TextInPiecesIsWrittenWholeOrNotAtAll) {
  testkit::TempDir dir;
  const auto path = dir.path() / "library.json";
  write_cache_text(path, [](const std::function<void(std::string_view)>& piece) {
    piece(R"({"a":)");
    piece("");
    piece(R"(1})");
  });
  EXPECT_EQ(testkit::read_file(path), R"({"a":1})");

  EXPECT_THROW(write_cache_text(path,
                                [](const std::function<void(std::string_view)>& piece) {
                                  piece(R"({"b":)");
                                  throw std::runtime_error("out of room");
                                }),
               std::runtime_error);
  EXPECT_EQ(testkit::read_file(path), R"({"a":1})");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteCache, ParentThatIsAFileFails) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "plain", "x");
  EXPECT_THROW(write_cache(dir.path() / "plain" / "a.json", Json::object()), std::runtime_error);
}

TEST(WriteCache, ConcurrentReaderAlwaysSeesACompleteDocument) {
  testkit::TempDir dir;
  const auto path = dir.path() / "library.json";
  write_cache(path, Json{{"n", 0}});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      if (parse_json_or_discarded(testkit::read_file(path)).is_discarded()) ++bad;
    }
  });
  Json big = Json::array();
  for (int i = 0; i < 2000; ++i) big.push_back("第" + std::to_string(i) + "行歌词");
  for (int i = 0; i < 300; ++i) write_cache(path, Json{{"n", i}, {"lines", big}});
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace kelvo
