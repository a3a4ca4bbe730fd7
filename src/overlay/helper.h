// The overlay geometry helper: a JSON-lines protocol over standard input
// and output, run instead of the service with --subtitle-overlay-native.
#pragma once

#include <memory>
#include <stdexcept>

namespace kelvo::overlay {

inline constexpr const char* kHelperSwitch = "--subtitle-overlay-native";
inline constexpr const char* kUnsupportedSystem = "此系统不支持 Serato 透明字幕叠加。";

// Runs the helper until it ends. Returns when the helper has finished; the
// process then exits with status 0.
void run_helper();

}  // namespace kelvo::overlay
