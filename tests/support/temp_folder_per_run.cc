// Linked into every test program that uses the test kit: the program runs
// with TMPDIR pointing at a folder of its own, removed after the last test.
// Whatever the tests, the service children or their tools leave in the
// temporary folder (upload files of a killed service, caches kept for the
// whole program) goes with it. CTest runs every test as a program of its
// own, so every test gets its own folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace kelvo::testkit {
namespace {

class TempFolderPerRun : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    folder_ = std::make_unique<TempDir>();
    ::setenv("TMPDIR", folder_->path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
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
