// Linked into every test program that uses the test kit: the program runs
// with TMPDIR (TMP and TEMP on Windows) pointing at a folder of its own, removed after the last test.
// Whatever the tests, the service children or their tools leave in the
// temporary folder (upload files of a killed service, caches kept for the
// whole program) goes with it. CTest runs every test as a program of its
// own, so every test gets its own folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace kelvo::testkit {
namespace {

class TempFolderPerRun : public ::testing::Environment {
 public:
  void SetUp() override {
    saved_ = get_env(kTempFolderVariable);
    folder_ = std::make_unique<TempDir>();
    set_env(kTempFolderVariable, folder_->path().string());
  }
  void TearDown() override {
    set_env(kTempFolderVariable, saved_);
    folder_.reset();
  }

 private:
  std::optional<std::string> saved_;
  std::unique_ptr<TempDir> folder_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new TempFolderPerRun);

}  // namespace
}  // namespace kelvo::testkit
