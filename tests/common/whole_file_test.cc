#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#endif

#include "support/temp_dir.h"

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

// A reader done with the beginning gives those pages back; the rest still
// reads as the file.
TEST(ReleasableFileText, KeepsWhatIsNotReleased) {
  testkit::TempDir dir;
  std::string content(3 * 65536 + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  testkit::write_file(dir.path() / "library.json", content);
  std::unique_ptr<ReleasableFileText> text = ReleasableFileText::read(dir.path() / "library.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), content);
  for (const std::size_t offset : {std::size_t{1}, std::size_t{70001}, std::size_t{140000}, content.size() - 1}) {
    text->release_before(offset);
    EXPECT_EQ(text->text().substr(offset), std::string_view(content).substr(offset)) << offset;
  }
  text->release_before(content.size() + 4096);
  EXPECT_EQ(text->text().size(), content.size());

  // What it cannot read, read_whole_file reads or refuses.
  testkit::write_file(dir.path() / "empty.json", "");
  EXPECT_FALSE(ReleasableFileText::read(dir.path() / "empty.json"));
  EXPECT_FALSE(ReleasableFileText::read(dir.path() / "missing.json"));
  EXPECT_FALSE(ReleasableFileText::read(dir.path()));
}

// Files read by name from the folder held open come out as each one read
// by its path: around the stack buffer a small file is read into, with
// missing names and a folder among them.
TEST(ReadWholeFile, ByNameAreWhatEachIsByItsPath) {
  testkit::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const std::size_t sizes[] = {0, 1, 155, 4096, 16383, 16384, 16385, 40000};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 30; ++i) {
    const std::string name = std::to_string(i) + ".json";
    names.push_back(name);
    if (i % 7 == 3) continue;  // missing
    std::string content(sizes[i % std::size(sizes)], '\0');
    for (std::size_t at = 0; at < content.size(); ++at) content[at] = static_cast<char>(at * 13 + i);
    testkit::write_file(dir.path() / name, content);
  }
  names.push_back("sub");
  const FolderFiles folder(dir.path());
  for (const std::string& name : names) {
    EXPECT_EQ(folder.read_whole_file(name), read_whole_file(dir.path() / name)) << name;
  }
  EXPECT_FALSE(folder.read_whole_file("sub"));
  EXPECT_TRUE(folder.read_whole_file("0.json"));
}

// Threads reading through one open folder at once each get their own files'
// bytes.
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
        for (std::size_t n = first; n < first + 100; ++n) {
          if (folder.read_whole_file(names[n]) != std::string(n % 50 + 1, static_cast<char>('a' + n % 26))) ++wrong[t];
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
  EXPECT_FALSE(later.read_whole_file("b.json"));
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
