/*
 * Opens and checks the media file, then gives the tool a symlink in a scratch folder that leads
 * back to the open descriptor. open builds all of this, and options adds the descriptor and the
 * memory limit to a command. The ToolInput has to live until the tool ends, because it owns the
 * file, the folder and the link.
 */
#include "media/tool_input.h"

#include <optional>
#include <system_error>


namespace kelvo::media {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestExtension = 16;

// The file's extension when it is plain (letters and digits after the dot);
// anything else could mean something to the tool beyond a format hint.
std::string plain_extension(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  // The length counts the dot: ".mp3" is 4 and passes, a lone "." is 1 and is dropped, and at most
  // 15 characters may follow the dot.
  if (extension.size() < 2 || extension.size() > kLongestExtension) return "";
  for (std::size_t i = 1; i < extension.size(); ++i) {
    const char c = extension[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) return "";
  }
  return extension;
}

}  // namespace

std::unique_ptr<ToolInput> ToolInput::open(const std::string& path) {
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) return nullptr;
  // Made only after the file has passed, so a refused path creates no folder.
  ScratchFolder folder(kToolScratch);
  fs::path link = folder.path() / ("input" + plain_extension(path));
  std::error_code error;
  fs::create_symlink(kPassedDescriptorPath, link, error);
  if (error) throw std::system_error(error, "scratch link");
  return std::unique_ptr<ToolInput>(new ToolInput(std::move(*file), std::move(folder), std::move(link)));
}

ToolInput::ToolInput(RegularFile file, std::optional<ScratchFolder> folder, fs::path link)
    : file_(std::move(file)), folder_(std::move(folder)), link_(std::move(link)) {}

ToolInput::~ToolInput() = default;

ProcessOptions ToolInput::options(std::vector<std::string> argv) const {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.pass_fd = file_.fd();
  options.limits.memory_bytes = kToolMemoryBytes;
  return options;
}

}  // namespace kelvo::media
