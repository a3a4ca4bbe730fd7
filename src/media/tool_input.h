// The media file a tool reads. It is opened here and checked, on the open
// descriptor, to be a regular file (never a FIFO or a device, whatever the
// path leads to by now); the tool gets that descriptor and opens it again
// through a link named like the file ("input" and the file's extension, in
// a scratch folder of its own, pointing at kPassedDescriptorPath). So the
// tool reads exactly what was checked, while the tool still sees the
// extension it would have seen in the path, which its format detection
// weighs. Windows keeps the same promise its own way (tool_input_win32.cc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/regular_file.h"
#include "common/scratch_folder.h"

namespace kelvo::media {

// Writable memory each tool may use. Real media stay far below it (a 4K
// video's probe needs under 100 MiB); input that makes a tool buffer without
// end (a file of zeros named .mp3, say) makes it fail here instead.
inline constexpr std::uint64_t kToolMemoryBytes = 512ull << 20;

class ToolInput {
 public:
  // The checked input, or nullptr when `path` does not lead to a regular
  // file that can be read. Throws std::system_error when the scratch folder
  // cannot be made.
  static std::unique_ptr<ToolInput> open(const std::string& path);
  ~ToolInput();  // removes the link and its folder
  ToolInput(const ToolInput&) = delete;
  ToolInput& operator=(const ToolInput&) = delete;

  // The name to give the tool for its input.
  std::string argument() const { return link_.string(); }

  // Options that run `argv` with this input passed as descriptor 3, within
  // kToolMemoryBytes.
  ProcessOptions options(std::vector<std::string> argv) const;

 private:
  ToolInput(RegularFile file, std::optional<ScratchFolder> folder, std::filesystem::path link);

  RegularFile file_;
  std::optional<ScratchFolder> folder_;  // none on Windows, where the tool gets the file's own name
  std::filesystem::path link_;
};

}  // namespace kelvo::media
