// The geometry backend of Windows: Serato's video windows among the
// top-level windows, their client areas in physical pixels, and whether
// another window covers them. Reads only; changes nothing.
#pragma once

#include <memory>
#include <optional>

#include "overlay/geometry_backend.h"
#include "overlay/win32_api.h"
#include "overlay/window_rules.h"

namespace kelvo::overlay {

class WindowsGeometry : public GeometryBackend {
 public:
  explicit WindowsGeometry(std::unique_ptr<Win32Api> api);

  std::string platform() const override { return "win32"; }
  std::string units() const override { return "physical-pixels"; }
  Json sources() override;
  Json inspect(const std::string& identifier, const Json& expected_pid) override;

 private:
  struct Owner {
    std::uint32_t pid;
    std::string file_name;
  };

  // Runs `work` with the calling thread in per-monitor DPI awareness v2, so
  // every rectangle is in physical pixels; the previous context is restored.
  template <typename Work>
  auto physical_coordinates(Work&& work);

  std::optional<Owner> owner(WindowHandle window);
  bool unobscured_window(WindowHandle window);
  bool obscures(WindowHandle window, const Rect& bounds);
  bool occluded(WindowHandle target, const Rect& bounds);
  Json inspect_window(const std::string& identifier, const Json& expected_pid);

  // Calls from several threads at once: the binding holds no mutable state.
  std::unique_ptr<Win32Api> api_;
};

// Whether an executable's file name is one of Serato's (Serato DJ Pro.exe,
// Serato DJ Lite.exe, SeratoDJPro.exe, Serato DJ.exe, Serato Video.exe).
bool is_serato_executable(const std::string& file_name);

}  // namespace kelvo::overlay
