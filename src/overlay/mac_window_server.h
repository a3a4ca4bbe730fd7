// What the macOS backend reads from the window server and the process
// table, as an interface: the real binding (mac_window_server_macos.cc)
// reads CoreGraphics window descriptions, and tests give stand-in lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "overlay/window_rules.h"

namespace kelvo::overlay {

// One window description, each field as read (nothing when missing or of
// another type).
struct MacWindowInfo {
  std::optional<std::string> owner_name;  // kCGWindowOwnerName
  std::optional<std::string> name;        // kCGWindowName
  std::optional<double> owner_pid;        // kCGWindowOwnerPID
  bool has_bounds = false;                // kCGWindowBounds present
  Rect bounds;                            // X, Y, Width, Height; 0 when missing
  std::optional<bool> onscreen;           // kCGWindowIsOnscreen
  std::optional<double> layer;            // kCGWindowLayer
  std::optional<double> alpha;            // kCGWindowAlpha
  std::optional<double> number;           // kCGWindowNumber
};

class MacWindowServer {
 public:
  virtual ~MacWindowServer() = default;
  // CGWindowListCopyWindowInfo(excluding desktop elements), front to back;
  // nothing when the window server gives no list.
  virtual std::optional<std::vector<MacWindowInfo>> window_list() = 0;
  // proc_pidpath; nothing when it answers 0 or less.
  virtual std::optional<std::string> process_path(long pid) = 0;
  // CGPreflightScreenCaptureAccess; nothing on systems without it.
  virtual std::optional<bool> screen_capture_preflight() = 0;
  // The helper's own process.
  virtual long own_pid() = 0;
};

}  // namespace kelvo::overlay
