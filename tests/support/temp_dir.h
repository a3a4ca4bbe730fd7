#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/scratch_folder.h"

namespace kelvo::testkit {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes, read-only folders inside it included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  ScratchFolder folder_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kelvo::testkit
