// Windows: no descriptor reaches a child by number, so the tool gets the
// file's own (absolute) name. The checked file stays open without write or
// delete sharing while the tool runs (regular_file_win32.cc): nobody can
// change, replace or rename it meanwhile, so the tool reads what was checked.
#include "media/tool_input.h"
#include "common/path_text.h"

#include <optional>

namespace kelvo::media {

std::unique_ptr<ToolInput> ToolInput::open(const std::string& path) {
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) return nullptr;
  return std::unique_ptr<ToolInput>(new ToolInput(std::move(*file), std::nullopt, std::filesystem::absolute(path_from_utf8(path))));
}

ToolInput::ToolInput(RegularFile file, std::optional<ScratchFolder> folder, std::filesystem::path link)
    : file_(std::move(file)), folder_(std::move(folder)), link_(std::move(link)) {}

ToolInput::~ToolInput() = default;  // nothing was made on the disk

ProcessOptions ToolInput::options(std::vector<std::string> argv) const {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.limits.memory_bytes = kToolMemoryBytes;
  return options;
}

}  // namespace kelvo::media
