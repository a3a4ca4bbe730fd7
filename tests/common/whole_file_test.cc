#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#endif

#include "support/temp_dir.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include "common/batched_reads.h"
#endif

namespace kelvo {
namespace {

TEST(ReadWholeFile, ReturnsEveryByteOrNothing) {
  testkit::TempDir dir;
  std::string large(40000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const struct {
    std::string name;
    std::string content;
  } files[] = {{"empty.json", ""}, {"small.json", "{\"a\":1}"}, {"exact.json", std::string(16384, 'x')}, {"large.bin", large}};
  for (const auto& file : files) {
    testkit::write_file(dir.path() / file.name, file.content);
    std::optional<std::string> read = read_whole_file(dir.path() / file.name);
    ASSERT_TRUE(read) << file.name;
    EXPECT_EQ(*read, file.content) << file.name;
  }
  EXPECT_FALSE(read_whole_file(dir.path() / "missing.json"));
  EXPECT_FALSE(read_whole_file(dir.path()));  // a folder is no file

  // The same files, read by name from the folder held open.
  std::filesystem::create_directory(dir.path() / "sub");
  const FolderFiles folder(dir.path());
  for (const auto& file : files) EXPECT_EQ(folder.read_whole_file(file.name), file.content) << file.name;
  EXPECT_FALSE(folder.read_whole_file("missing.json"));
  EXPECT_FALSE(folder.read_whole_file("sub"));
}

// Files read together (in batches of the system's) come out as each one
// read alone: around the room a batch gives each file, across batches,
// with missing names and a folder among them.
TEST(ReadWholeFile, ManyReadTogetherAreWhatEachIsAlone) {
  testkit::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const std::size_t sizes[] = {0, 1, 155, 4096, 16383, 16384, 16385, 40000};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 150; ++i) {
    const std::string name = std::to_string(i) + ".json";
    names.push_back(name);
    if (i % 7 == 3) continue;  // missing
    std::string content(sizes[i % std::size(sizes)], '\0');
    for (std::size_t at = 0; at < content.size(); ++at) content[at] = static_cast<char>(at * 13 + i);
    testkit::write_file(dir.path() / name, content);
  }
  names.push_back("sub");
  const FolderFiles folder(dir.path());
  const std::vector<std::optional<std::string>> together = folder.read_whole_files(names);
  ASSERT_EQ(together.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(together[i], read_whole_file(dir.path() / names[i])) << names[i];
  }
  EXPECT_FALSE(together.back());
  EXPECT_TRUE(together[0]);

#ifdef __linux__
  // Here the batches themselves settle every file that fits their room,
  // and the missing ones, and leave the rest to the plain reading.
  const int handle = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  std::vector<std::optional<std::string>> texts(names.size());
  std::vector<char> settled(names.size());
  BatchedReads batched;
  batched.read(handle, names, texts, settled);
  ::close(handle);
  ASSERT_NE(std::count(settled.begin(), settled.end(), 1), 0) << "no file read in a batch: is io_uring disabled here?";
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const bool fits = i % 7 == 3 || sizes[i % std::size(sizes)] < 16384;
    EXPECT_EQ(settled[i] != 0, fits) << names[i];
    if (settled[i]) {
      EXPECT_EQ(texts[i], together[i]) << names[i];
    }
  }
  EXPECT_FALSE(settled.back());
#endif
}

// Threads reading through one open folder at once each get their own files'
// bytes (the folder's batches are shared between them).
TEST(ReadWholeFile, ThreadsReadingOneFolderAtOnceGetTheirOwnFiles) {
  testkit::TempDir dir;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 400; ++i) {
    names.push_back(std::to_string(i) + ".json");
    testkit::write_file(dir.path() / names.back(), std::string(i % 50 + 1, static_cast<char>('a' + i % 26)));
  }
  const FolderFiles folder(dir.path());
  std::vector<std::thread> threads;
  std::vector<int> wrong(4);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const std::size_t first = (t * 97 + static_cast<std::size_t>(round) * 31) % 300;
        const auto some = std::span<const std::string>(names).subspan(first, 100);
        const std::vector<std::optional<std::string>> texts = folder.read_whole_files(some);
        for (std::size_t i = 0; i < some.size(); ++i) {
          const std::size_t n = first + i;
          if (texts[i] != std::string(n % 50 + 1, static_cast<char>('a' + n % 26))) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

// A folder that is not there when it is opened (a first record written
// during start-up makes the cache folder) is read by its path.
TEST(ReadWholeFile, AFolderMadeAfterItIsOpenedIsReadByItsPath) {
  testkit::TempDir dir;
  const FolderFiles later(dir.path() / "later");
  EXPECT_FALSE(later.read_whole_file("a.json"));
  std::filesystem::create_directory(dir.path() / "later");
  testkit::write_file(dir.path() / "later" / "a.json", "{}");
  EXPECT_EQ(later.read_whole_file("a.json"), "{}");
  const std::vector<std::string> names = {"a.json", "b.json"};
  EXPECT_EQ(later.read_whole_files(names), (std::vector<std::optional<std::string>>{"{}", std::nullopt}));
}

#ifndef _WIN32
// A file longer than its length says (a pipe says 0), arriving in pieces,
// is read to its end all the same.
TEST(ReadWholeFile, ReadsPastTheLengthItSays) {
  testkit::TempDir dir;
  const std::filesystem::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string text(100000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 11);
  std::thread writer([&] {
    std::ofstream out(pipe, std::ios::binary);
    for (std::size_t at = 0; at < text.size(); at += 7000) {
      out.write(text.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(7000, text.size() - at)));
      out.flush();
    }
  });
  std::optional<std::string> read = read_whole_file(pipe);
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, text);
}
#endif

// The library file is left alone when it already holds the text: a false
// "same" would lose the library's changes.
TEST(FileHolds, OnlyTheExactBytes) {
  testkit::TempDir dir;
  std::string large(200000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13);
  testkit::write_file(dir.path() / "large.bin", large);
  testkit::write_file(dir.path() / "empty.json", "");
  std::string changed_late = large;
  changed_late[150000] ^= 1;
  const struct {
    const char* file;
    std::string text;
    bool holds;
  } cases[] = {
      {"large.bin", large, true},
      {"large.bin", changed_late, false},
      {"large.bin", large.substr(0, 65536), false},      // the file is longer
      {"large.bin", large + "x", false},                 // the file is shorter
      {"large.bin", large.substr(0, large.size() - 1), false},
      {"empty.json", "", true},
      {"empty.json", "{}", false},
      {"missing.json", "", false},
      {".", "", false},  // a folder is no file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_holds(dir.path() / c.file, c.text), c.holds) << c.file << " " << c.text.size();
  }
}

}  // namespace
}  // namespace kelvo
