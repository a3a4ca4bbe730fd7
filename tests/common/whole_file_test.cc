#include "common/whole_file.h"

#include <gtest/gtest.h>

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
}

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
