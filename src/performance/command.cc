#include "performance/command.h"

#include <exception>

#include "common/process.h"
#include "performance/text.h"

namespace kelvo::performance {
namespace {

// Bytes enough for the first 65536 characters: a character or a replaced
// ill-formed sequence never takes more than 4 bytes, "\r\n" takes 2.
constexpr std::size_t kCommandMaxBytes = 4 * kCommandMaxCharacters + 4;

}  // namespace

std::string command_output_text(std::string_view raw) {
  std::u32string text = with_unix_line_ends(decode_utf8_lossy(raw));
  if (text.size() > kCommandMaxCharacters) text.resize(kCommandMaxCharacters);
  return encode_utf8(trim(std::u32string_view(text)));
}

std::string command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  try {
    CommandResult result = run_command(argv, timeout, kCommandMaxBytes);
    if (result.timed_out || result.exit_code != 0) return "";
    return command_output_text(result.output);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace kelvo::performance
