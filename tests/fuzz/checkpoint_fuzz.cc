// The checkpoint reader on any file content: it either gives a state that
// can be asked whether a paid task is unsettled, or refuses with a message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "recognition/checkpoint_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same reading as the job runner's: null for text that is not JSON.
  const auto read = [text](const std::filesystem::path&) {
    kelvo::Json parsed = kelvo::parse_json_or_discarded(text);
    return parsed.is_discarded() ? kelvo::Json(nullptr) : parsed;
  };
  try {
    // A path that never exists: the state comes from `read` alone.
    const kelvo::Json state = kelvo::recognition::_checkpoint_state("/nonexistent/kelvo-fuzz.cloud.json", read);
    if (!state.is_object()) __builtin_trap();
    (void)kelvo::recognition::_unsettled(state);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
