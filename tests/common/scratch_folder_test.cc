/*
 * Checks that a scratch folder is a new, empty directory directly under the system's temporary
 * folder and disappears with its owner. Each test makes its root first and then points the
 * temporary folder there, so at the end of the scope the root is the last to go.
 */
#include "common/scratch_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "common/path_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The system's temporary folder pointed at a folder of the test's own for the
// scope: TMPDIR on POSIX systems, TMP on Windows.
class TemporaryFolderIs {
 public:
  explicit TemporaryFolderIs(const fs::path& folder) {
    env_.set("TMPDIR", utf8_of(folder));
    env_.set("TMP", utf8_of(folder));
  }

 private:
  testkit::ScopedEnv env_;
};

TEST(ScratchFolder, IsFreshEachTimeAndGoesWithItsContent) {
  testkit::TempDir root;
  TemporaryFolderIs tmpdir(root.path());
  fs::path first_path;
  {
    // Both carry the same label and are alive together, so the label alone cannot make their paths
    // differ.
    ScratchFolder first("job");
    ScratchFolder second("job");
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), root.path());
    EXPECT_TRUE(first.path().filename().string().starts_with("kelvo-job-"));
    EXPECT_TRUE(fs::is_empty(first.path()));
    testkit::write_file(first.path() / "inner" / "chunk.mp3", "bytes");
  }
  EXPECT_FALSE(fs::exists(first_path));
  // The path of `second` was not kept, so the empty root is what shows that it went too.
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(ScratchFolder, MovedFolderIsRemovedOnceByItsLastOwner) {
  testkit::TempDir root;
  TemporaryFolderIs tmpdir(root.path());
  std::optional<ScratchFolder> first(std::in_place, "tool");
  const fs::path path = first->path();
  ScratchFolder second(std::move(*first));
  // Destroys the moved-from object while `second` is still alive; the directory must survive that.
  first.reset();
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(second.path(), path);
}

TEST(ScratchFolder, FailsWhenNoFolderCanBeMade) {
  testkit::TempDir root;
  TemporaryFolderIs tmpdir(root.path() / "missing");
  EXPECT_THROW(ScratchFolder("job"), std::system_error);
}

}  // namespace
}  // namespace kelvo
