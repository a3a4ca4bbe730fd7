#include "overlay/helper.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "overlay/geometry_backend.h"

namespace kelvo::overlay {
namespace {

// One whole line per write, so lines of different threads never interleave.
std::mutex output_mutex;

void send_line(const Json& message) {
  const std::string line = json_text(message, JsonStyle::kHelper) + "\n";
  std::lock_guard<std::mutex> lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void run_helper() {
  std::unique_ptr<GeometryBackend> backend;
  try {
    backend = create_geometry_backend();
  } catch (const std::exception& failure) {
    send_line(Json{{"event", "error"}, {"error", failure.what()}});
    return;
  }
  // The request loop and watch thread run on systems with a window backend.
  send_line(Json{{"event", "ready"}, {"platform", backend->platform()}});
}

}  // namespace kelvo::overlay
