// The geometry backend of macOS: the window server's list of windows, the
// video windows of a genuine Serato application, their frames in screen
// points and whether a window in front covers them. Reads metadata only.
#pragma once

#include <memory>

#include "overlay/geometry_backend.h"
#include "overlay/mac_window_server.h"

namespace kelvo::overlay {

class MacGeometry : public GeometryBackend {
 public:
  explicit MacGeometry(std::unique_ptr<MacWindowServer> server);

  std::string platform() const override { return "darwin"; }
  std::string units() const override { return "screen-points"; }
  Json sources() override;
  Json inspect(const std::string& identifier, const Json& expected_pid) override;

 private:
  struct WindowRecords {
    std::vector<Json> records;
    bool missing_titles = false;  // Serato windows whose titles were withheld
  };

  bool is_serato_owner(const std::string& owner, long pid);
  WindowRecords windows();

  // Calls from several threads at once: each call reads its own list.
  std::unique_ptr<MacWindowServer> server_;
};

inline constexpr const char* kScreenRecordingPermission = "screen-recording-window-metadata";

}  // namespace kelvo::overlay
