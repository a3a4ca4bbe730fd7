// The helper's JSON-lines protocol: requests on one stream, answers and
// geometry events on another, over any geometry backend. run_helper() runs
// it on standard input and output; tests run it in-process.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>

#include "common/json.h"
#include "overlay/geometry_backend.h"

namespace kelvo::overlay {

inline constexpr const char* kInvalidRequest = "窗口请求格式无效。";
inline constexpr const char* kInvalidAction = "无效窗口操作。";
inline constexpr const char* kTargetClosed = "Serato 视频输出窗口已关闭或最小化，请打开后重新选择。";

// A request line longer than this, its line feed counted, is skipped unanswered.
inline constexpr std::size_t kMaxRequestChars = 16384;

struct ProtocolOptions {
  // Answers a "fonts" request (the font report); runs on a thread of its own
  // per request and may throw to fail that request alone.
  std::function<Json()> list_fonts;
  // How often the watch thread inspects the target.
  std::chrono::milliseconds watch_period{80};
  // Called by the watch thread after each look at the target (or at its
  // absence), once any message of that look is written.
  std::function<void()> after_watch_pass;
};

// Sends the ready line, answers requests read from `input` until it ends or
// a "shutdown" is answered, and meanwhile watches the target on a thread of
// its own. Returns after the watch thread and every font thread have ended,
// so nothing writes to `output` afterwards. `backend` is called from two
// threads at once.
void run_protocol(GeometryBackend& backend, std::istream& input, std::ostream& output,
                  const ProtocolOptions& options);

}  // namespace kelvo::overlay
