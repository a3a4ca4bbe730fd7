// Cloud checkpoints of legacy identities carried to the current identity.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library_fixture.h"
#include "media/media_identity.h"

namespace kelvo::library {
namespace {

// Builds an identity by hand, so no audio file is needed: the checkpoint files are found by id and
// suffix alone. The current id is also listed among the legacy ids, so the migration must cope
// with a source that is its own destination.
class CheckpointCarryOver : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.open();
    std::filesystem::create_directories(fixture_.cache_dir());
    identity_.id = std::string(32, 'c');
    identity_.legacy_ids = {std::string(32, 'a'), std::string(32, 'b'), identity_.id};
  }
  std::filesystem::path file(const std::string& id, const std::string& suffix) {
    return fixture_.cache_dir() / (id + suffix);
  }
  // Returns the message of the exception, or an empty string when the migration finished without
  // one.
  std::string failure() {
    try {
      fixture_.library()._migrate_cloud_checkpoint(identity_);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  LibraryFixture fixture_;
  media::MediaIdentity identity_;
};

// Two legacy ids hold the same bytes, which is no conflict. The .cloud.v9.json file exists for one
// id only and is carried over as well, so each suffix is handled by itself.
TEST_F(CheckpointCarryOver, EqualLegacyCheckpointsAreCopiedOnceWithTheirTime) {
  const std::string suffix = ".cloud.partial.lyrics-service.json";
  testkit::write_file(file(std::string(32, 'a'), suffix), R"({"chunks":[1]})");
  testkit::write_file(file(std::string(32, 'b'), suffix), R"({"chunks":[1]})");
  testkit::write_file(file(std::string(32, 'a'), ".cloud.v9.json"), "older");
  // Changes only the modification time, and only for the first legacy id. The other source keeps
  // the present time, so the check below shows which one the copy follows.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, file(std::string(32, 'a'), suffix).c_str(), times, 0);

  EXPECT_EQ(failure(), "");
  EXPECT_EQ(testkit::read_file(file(identity_.id, suffix)), R"({"chunks":[1]})");
  EXPECT_EQ(testkit::read_file(file(identity_.id, ".cloud.v9.json")), "older");
  struct stat info {};
  ::stat(file(identity_.id, suffix).c_str(), &info);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  // Sources stay; an existing destination is never replaced.
  testkit::write_file(file(identity_.id, suffix), "mine");
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(testkit::read_file(file(identity_.id, suffix)), "mine");
  EXPECT_TRUE(std::filesystem::exists(file(std::string(32, 'a'), suffix)));
}

// With two different contents there is no telling which is right, so the migration throws and
// leaves no destination file behind.
TEST_F(CheckpointCarryOver, DifferentLegacyCheckpointsStopTheSubmission) {
  const std::string suffix = ".cloud.partial.json";
  testkit::write_file(file(std::string(32, 'a'), suffix), "one");
  testkit::write_file(file(std::string(32, 'b'), suffix), "two");
  EXPECT_EQ(failure(), "此音频存在多份不同的旧云端任务记录，已停止新提交。请先核对平台任务。");
  EXPECT_FALSE(std::filesystem::exists(file(identity_.id, suffix)));
}

// The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes are copied, and one byte more is
// refused.
TEST_F(CheckpointCarryOver, SixtyFourMebibytesIsTheLimit) {
  const std::string suffix = ".cloud.partial.json";
  const auto source = file(std::string(32, 'a'), suffix);
  testkit::write_file(source, "");
  std::filesystem::resize_file(source, 67108864);  // sparse
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(std::filesystem::file_size(file(identity_.id, suffix)), 67108864u);
  // An existing destination is kept, so the first copy has to go before the larger source is
  // tried.
  std::filesystem::remove(file(identity_.id, suffix));
  std::filesystem::resize_file(source, 67108865);
  EXPECT_EQ(failure(), "旧云端恢复记录过大，已停止新提交。请先核对平台任务。");
  EXPECT_FALSE(std::filesystem::exists(file(identity_.id, suffix)));
}

}  // namespace
}  // namespace kelvo::library
