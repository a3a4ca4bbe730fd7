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

}  // namespace
}  // namespace kelvo
