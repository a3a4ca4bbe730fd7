// The Windows backend's system calls. Functions that older systems (and
// Wine) lack or refuse are loaded at run time and degrade: no per-thread
// DPI context, the cloaked query failing.
#include <windows.h>

#include <memory>
#include <stdexcept>

#include "common/utf.h"
#include "overlay/geometry_backend.h"
#include "overlay/win32_api.h"
#include "overlay/windows_geometry.h"

namespace kelvo::overlay {
namespace {

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)(HANDLE);
using GetWindowLongPtrWFn = LONG_PTR(WINAPI*)(HWND, int);
using GetWindowLongWFn = LONG(WINAPI*)(HWND, int);
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

constexpr DWORD kCloakedAttribute = 14;  // DWMWA_CLOAKED
// Counted in UTF-16 units, terminator included; it sizes the buffer and is also the capacity told
// to the system, so the two must stay equal.
constexpr DWORD kImagePathChars = 32768;
constexpr int kExtendedStyleIndex = -20;  // GWL_EXSTYLE

// Gives null both for a module that did not load and for a function it lacks, so callers test one
// pointer for either case. Nothing checks `Function` against the real signature.
template <typename Function>
Function load(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Window titles and class names are only shown and compared: an unpaired
// surrogate becomes U+FFFD.
std::string utf8_of(const wchar_t* text, int length) {
  // The system calls report failure as 0; a negative length would turn into a huge size in the
  // cast below.
  if (length <= 0) return {};
  return utf8_from_wide_lossy(std::wstring_view(text, static_cast<std::size_t>(length)));
}

HWND hwnd_of(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// `list` carries the address of the caller's vector. Returning TRUE keeps the enumeration going,
// and appending keeps its front-to-back order.
BOOL CALLBACK collect_window(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(reinterpret_cast<WindowHandle>(window));
  return TRUE;
}

// Holds nothing but function pointers fixed at construction, so the watch thread and the request
// loop can call it together without a lock.
class SystemWin32Api : public Win32Api {
 public:
  SystemWin32Api() {
    // Neither module is ever freed, which keeps the pointers loaded below valid for the life of
    // the process.
    const HMODULE user32 = LoadLibraryW(L"user32.dll");
    const HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    // Only user32 is indispensable; without dwmapi the cloaked query alone is lost.
    if (user32 == nullptr) throw std::runtime_error("user32.dll could not be loaded");
    const auto set_process_context = load<SetProcessDpiAwarenessContextFn>(user32, "SetProcessDpiAwarenessContext");
    // Wine refuses the v2 context (error 87): the older process-wide call then.
    if (set_process_context == nullptr || !set_process_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) {
      SetProcessDPIAware();
    }
    set_thread_context_ = load<SetThreadDpiAwarenessContextFn>(user32, "SetThreadDpiAwarenessContext");
    get_window_long_ptr_ = load<GetWindowLongPtrWFn>(user32, "GetWindowLongPtrW");
    get_window_long_ = load<GetWindowLongWFn>(user32, "GetWindowLongW");
    dwm_get_window_attribute_ = load<DwmGetWindowAttributeFn>(dwmapi, "DwmGetWindowAttribute");
  }

  bool has_thread_dpi_context() const override { return set_thread_context_ != nullptr; }

  // Call only when has_thread_dpi_context() is true, since the pointer is not tested here. The
  // setting belongs to the calling thread, so each thread needs its own call.
  std::intptr_t set_thread_dpi_context(std::intptr_t context) override {
    return reinterpret_cast<std::intptr_t>(set_thread_context_(reinterpret_cast<HANDLE>(context)));
  }

  std::vector<WindowHandle> top_level_windows() override {
    std::vector<WindowHandle> windows;
    // EnumWindows returns only after the last callback, so passing the address of a local is
    // sound.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  bool is_window(WindowHandle window) override { return IsWindow(hwnd_of(window)) != FALSE; }
  bool is_window_visible(WindowHandle window) override { return IsWindowVisible(hwnd_of(window)) != FALSE; }
  bool is_iconic(WindowHandle window) override { return IsIconic(hwnd_of(window)) != FALSE; }

  std::string window_title(WindowHandle window, std::size_t max_chars) override {
    const int length = GetWindowTextLengthW(hwnd_of(window));
    if (length <= 0) return {};
    // Both sizes count the terminator: with max_chars 256, a 10-character title gets a buffer of
    // 11, and a 300-character one is cut to 255 characters. The title may change between the two
    // calls, hence the use of `copied` rather than `length`.
    std::wstring buffer(std::min<std::size_t>(static_cast<std::size_t>(length) + 1, max_chars), L'\0');
    const int copied = GetWindowTextW(hwnd_of(window), buffer.data(), static_cast<int>(buffer.size()));
    return utf8_of(buffer.data(), copied);
  }

  std::string class_name(WindowHandle window) override {
    wchar_t buffer[256];
    const int length = GetClassNameW(hwnd_of(window), buffer, 256);
    return utf8_of(buffer, length);
  }

  std::uint32_t process_id(WindowHandle window) override {
    // Stays 0 when the window is already gone.
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd_of(window), &pid);
    return pid;
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    std::unique_ptr<void, decltype(&CloseHandle)> closer(process, CloseHandle);
    std::wstring path(kImagePathChars, L'\0');
    // In: the buffer's capacity. Out: the path's length without its terminator, which is why the
    // padded string is never measured.
    DWORD size = kImagePathChars;
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
    return utf8_of(path.data(), static_cast<int>(size));
  }

  bool client_rect(WindowHandle window, WinRect& rect) override {
    RECT r;
    // Client coordinates, so left and top are 0 and right and bottom are the size;
    // client_to_screen gives the position.
    if (!GetClientRect(hwnd_of(window), &r)) return false;
    rect = {r.left, r.top, r.right, r.bottom};
    return true;
  }

  bool client_to_screen(WindowHandle window, long& x, long& y) override {
    // The incoming x and y are not read: the result is always the screen position of the client
    // area's top left corner. On failure they stay unchanged.
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd_of(window), &origin)) return false;
    x = origin.x;
    y = origin.y;
    return true;
  }

  bool window_rect(WindowHandle window, WinRect& rect) override {
    RECT r;
    if (!GetWindowRect(hwnd_of(window), &r)) return false;
    rect = {r.left, r.top, r.right, r.bottom};
    return true;
  }

  WindowHandle foreground_window() override { return reinterpret_cast<WindowHandle>(GetForegroundWindow()); }

  std::uint64_t extended_style(WindowHandle window) override {
    if (get_window_long_ptr_ != nullptr) return static_cast<std::uint64_t>(get_window_long_ptr_(hwnd_of(window), kExtendedStyleIndex));
    // Going through 32 unsigned bits prevents sign extension: 0x80000000 stays that value instead
    // of becoming 0xFFFFFFFF80000000.
    if (get_window_long_ != nullptr) return static_cast<std::uint32_t>(get_window_long_(hwnd_of(window), kExtendedStyleIndex));
    return 0;
  }

  std::optional<std::uint32_t> cloaked(WindowHandle window) override {
    if (dwm_get_window_attribute_ == nullptr) return std::nullopt;
    DWORD value = 0;
    // A value of 0 means not cloaked, which callers can tell apart from nothing, the failed query.
    if (dwm_get_window_attribute_(hwnd_of(window), kCloakedAttribute, &value, sizeof value) != S_OK) return std::nullopt;
    return value;
  }

 private:
  // Set once in the constructor, read-only afterwards.
  SetThreadDpiAwarenessContextFn set_thread_context_ = nullptr;
  GetWindowLongPtrWFn get_window_long_ptr_ = nullptr;
  GetWindowLongWFn get_window_long_ = nullptr;
  DwmGetWindowAttributeFn dwm_get_window_attribute_ = nullptr;
};

}  // namespace

// The process-wide DPI awareness is set while the argument is built, before the backend exists to
// read any coordinates. A throw from that constructor reaches run_helper(), which reports it as an
// error event.
std::unique_ptr<GeometryBackend> create_geometry_backend() {
  return std::make_unique<WindowsGeometry>(std::make_unique<SystemWin32Api>());
}

}  // namespace kelvo::overlay
