// Folder import's reading of one folder: a folder swapped for a link while
// the walk runs leads nowhere outside the chosen folder.
#include "app/folder_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

TEST(FolderReading, FoldersSwappedForLinksMidWalkLeadNowhereElse) {
  testkit::TempDir dir;
  const fs::path music = dir.path() / "music";
  const fs::path outside = dir.path() / "outside";
  testkit::write_file(music / "sub" / "song.mp3", "");
  testkit::write_file(music / "kept" / "inner" / "song.mp3", "");
  testkit::write_file(outside / "secret.mp3", "");
  testkit::write_file(outside / "kept" / "inner" / "secret.mp3", "");
  const std::function<bool()> every_entry = [] { return true; };
  std::error_code error;

  const std::shared_ptr<OpenFolder> chosen = open_chosen_folder(music, error);
  ASSERT_TRUE(chosen) << error.message();
  const FolderEntries entries = read_folder_entries(*chosen, every_entry, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(entries.folders.size(), 2u);

  // Read as a folder, a link by the time it is opened: not entered.
  fs::rename(music / "sub", dir.path() / "moved");
  fs::create_directory_symlink(outside, music / "sub");
  EXPECT_EQ(open_inner_folder(*chosen, "sub", error), nullptr);
  EXPECT_FALSE(error) << error.message();

  // A folder opened stays itself when a folder above it is swapped for a
  // link: what is read inside it is still the chosen folder's.
  const std::shared_ptr<OpenFolder> kept = open_inner_folder(*chosen, "kept", error);
  ASSERT_TRUE(kept) << error.message();
  fs::rename(music, dir.path() / "music-before");
  fs::create_directory_symlink(outside, music);
  const std::shared_ptr<OpenFolder> inner = open_inner_folder(*kept, "inner", error);
  ASSERT_TRUE(inner) << error.message();
  const FolderEntries found = read_folder_entries(*inner, every_entry, error);
  EXPECT_EQ(found.files, std::vector<fs::path>{"song.mp3"});
}

}  // namespace
}  // namespace kelvo::app
