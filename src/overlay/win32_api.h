// The few user32, kernel32 and dwmapi calls the Windows backend makes, as
// an interface: the real binding (win32_api_win32.cc) calls the system, and
// tests run the backend's logic over a stand-in window system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::overlay {

using WindowHandle = std::uintptr_t;

struct WinRect {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

class Win32Api {
 public:
  virtual ~Win32Api() = default;

  // SetThreadDpiAwarenessContext, when the system has it: sets `context` on
  // the calling thread and gives the previous one (0 for none).
  virtual bool has_thread_dpi_context() const = 0;
  virtual std::intptr_t set_thread_dpi_context(std::intptr_t context) = 0;

  // EnumWindows: the top-level windows from the top of the Z order down.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  virtual bool is_iconic(WindowHandle window) = 0;
  // GetWindowTextLengthW and GetWindowTextW into min(length + 1, max_chars), as UTF-8.
  virtual std::string window_title(WindowHandle window, std::size_t max_chars) = 0;
  // GetClassNameW, 256 characters, as UTF-8.
  virtual std::string class_name(WindowHandle window) = 0;
  virtual std::uint32_t process_id(WindowHandle window) = 0;
  // OpenProcess (limited query) and QueryFullProcessImageNameW, the handle
  // closed on every path; nothing when either fails.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  virtual bool client_rect(WindowHandle window, WinRect& rect) = 0;
  virtual bool client_to_screen(WindowHandle window, long& x, long& y) = 0;
  virtual bool window_rect(WindowHandle window, WinRect& rect) = 0;
  virtual WindowHandle foreground_window() = 0;
  // GWL_EXSTYLE through GetWindowLongPtrW, or GetWindowLongW without it.
  virtual std::uint64_t extended_style(WindowHandle window) = 0;
  // DwmGetWindowAttribute(DWMWA_CLOAKED); nothing when the call fails.
  virtual std::optional<std::uint32_t> cloaked(WindowHandle window) = 0;
};

}  // namespace kelvo::overlay
