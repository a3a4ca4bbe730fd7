// The Windows path rules with an ASCII stand-in for LCMapStringEx, which
// exists on Windows only.
#include "media/windows_paths.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kelvo::media::windows_paths {
namespace {

std::string ascii_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(WindowsPaths, PathKeyFoldsSeparatorsCaseAndDots) {
  struct Case {
    const char* resolved;
    const char* key;
  };
  const Case cases[] = {
      {"C:\\Music\\A.mp3", "c:\\music\\a.mp3"},
      {"c:/music/a.mp3", "c:\\music\\a.mp3"},
      {"C:\\Users\\DJ\\\\Music\\.\\x\\..\\song.mp3", "c:\\users\\dj\\music\\song.mp3"},
      {"C:\\..\\a.mp3", "c:\\a.mp3"},
      {"\\\\Server\\Share\\Sets\\..\\Song.MP3", "\\\\server\\share\\song.mp3"},
      {"//server/share/a/", "\\\\server\\share\\a"},
      {"C:\\", "c:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_key(c.resolved, ascii_lower), c.key) << c.resolved;
}

TEST(WindowsPaths, CleanupWithoutFoldingKeepsParents) {
  EXPECT_EQ(normalize("C:/Music//./x/../A.mp3", false), "C:\\Music\\x\\..\\A.mp3");
  EXPECT_EQ(normalize("Music\\.\\A.mp3\\", false), "Music\\A.mp3");
  EXPECT_EQ(normalize("..\\a", true), "..\\a");
}

TEST(WindowsPaths, ExtendedLengthPrefixIsDropped) {
  EXPECT_EQ(strip_extended_prefix("\\\\?\\C:\\Music\\a.mp3"), "C:\\Music\\a.mp3");
  EXPECT_EQ(strip_extended_prefix("\\\\?\\UNC\\srv\\share\\a.mp3"), "\\\\srv\\share\\a.mp3");
  EXPECT_EQ(strip_extended_prefix("C:\\a.mp3"), "C:\\a.mp3");
}

TEST(WindowsPaths, AbsoluteNeedsDriveOrShareAndRoot) {
  EXPECT_TRUE(is_absolute("C:\\a.mp3"));
  EXPECT_TRUE(is_absolute("c:/a.mp3"));
  EXPECT_TRUE(is_absolute("\\\\srv\\share\\a.mp3"));
  EXPECT_FALSE(is_absolute("C:a.mp3"));
  EXPECT_FALSE(is_absolute("\\a.mp3"));
  EXPECT_FALSE(is_absolute("a.mp3"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(WindowsPaths, ForwardSlashForm) { EXPECT_EQ(forward_slashes("C:\\Music\\a.mp3"), "C:/Music/a.mp3"); }

}  // namespace
}  // namespace kelvo::media::windows_paths
