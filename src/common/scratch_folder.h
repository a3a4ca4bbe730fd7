// A fresh folder of one's own in the system's temporary folder (TMPDIR),
// removed with everything in it when its owner ends, however it ends; and
// the clean-up of those a process left when it was killed outright.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

class ScratchFolder {
 public:
  // Creates "kelvo-<purpose>-<pid>-<start>-XXXXXX" (`purpose` of lowercase
  // letters; <pid> and <start> tell this process from any other, before
  // or after it, of the same pid) with a name no one else holds: never an
  // existing folder. Throws std::system_error when it cannot.
  explicit ScratchFolder(const std::string& purpose);
  ~ScratchFolder();
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // An absolute path.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // empty once moved from
};

// The purposes of the service's own scratch folders: a media tool's input
// link, a repair's clip, a chunk on its way to the cloud.
inline constexpr const char* kToolScratch = "tool";
inline constexpr const char* kRepairScratch = "repair";
inline constexpr const char* kChunkScratch = "chunk";

// Removes from the system's temporary folder the scratch folders of these
// purposes whose process has ended (a process killed outright leaves
// them), and returns how many went. Only folders named as ScratchFolder
// names them, made by this user, are looked at; a link is never followed
// nor removed, and the folders of a running process stay.
std::size_t remove_scratch_folders_of_ended_processes(const std::vector<std::string_view>& purposes);

}  // namespace kelvo
