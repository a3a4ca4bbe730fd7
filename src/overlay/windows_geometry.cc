/*
 * Turns window handles into JSON records and decides whether other windows cover them. sources()
 * sends each top-level window through inspect_window, which inspect() calls for one identifier;
 * both do so inside physical_coordinates, so target and covering windows are measured in the same
 * units. inspect_window filters by title, then by owning executable, and asks occluded() only
 * about a visible target. A null record means that the window is gone or does not qualify.
 */
#include "overlay/windows_geometry.h"

#include <algorithm>
#include <charconv>
#include <regex>

#include "common/ascii_text.h"

namespace kelvo::overlay {
namespace {

constexpr std::intptr_t kPerMonitorAwareV2 = -4;
constexpr std::uint64_t kTransparentStyle = 0x20;  // WS_EX_TRANSPARENT: clicks pass through
constexpr std::size_t kTitleChars = 4096;

// The handle named by decimal text; nothing for anything else, without any
// system call (empty, signed, hexadecimal, too large for a handle).
std::optional<WindowHandle> handle_of(const std::string& identifier) {
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  WindowHandle handle = 0;
  const auto [end, error] = std::from_chars(identifier.data(), identifier.data() + identifier.size(), handle);
  if (error != std::errc() || end != identifier.data() + identifier.size()) return std::nullopt;
  return handle;
}

// Windows that never hide lyrics: input-method windows, shadows, tooltips.
bool is_passive_class(const std::string& class_name) {
  const std::string lowered = lower_ascii(class_name);
  return lowered == "ime" || lowered == "sysshadow" || lowered == "tooltips_class32" || lowered == "msctfime ui";
}

Rect rect_of(const WinRect& r) {
  return {static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right - r.left),
          static_cast<double>(r.bottom - r.top)};
}

}  // namespace

bool is_serato_executable(const std::string& file_name) {
  // The whole name must match, so "SeratoDJ.exe" passes and "Serato DJ Pro Setup.exe" does not.
  // The pattern is built once, on first use, and only read afterwards.
  static const std::regex pattern(R"(serato\s*(?:dj(?:\s*pro|\s*lite)?|video)\.exe)", std::regex::icase);
  return std::regex_match(file_name, pattern);
}

WindowsGeometry::WindowsGeometry(std::unique_ptr<Win32Api> api) : api_(std::move(api)) {}

// The guard's destructor runs after `work` has produced its result, or when it throws, so the
// thread never keeps the changed context. A previous value of 0 means that there is nothing to put
// back.
template <typename Work>
auto WindowsGeometry::physical_coordinates(Work&& work) {
  if (!api_->has_thread_dpi_context()) return work();
  struct Restore {
    Win32Api& api;
    std::intptr_t previous;
    ~Restore() {
      if (previous != 0) api.set_thread_dpi_context(previous);
    }
  } restore{*api_, api_->set_thread_dpi_context(kPerMonitorAwareV2)};
  return work();
}

// A process that cannot be opened or queried counts as not being Serato's, so its windows are left
// out.
std::optional<WindowsGeometry::Owner> WindowsGeometry::owner(WindowHandle window) {
  const std::uint32_t pid = api_->process_id(window);
  const std::optional<std::string> path = api_->process_image_path(pid);
  if (!path) return std::nullopt;
  const std::size_t slash = path->find_last_of("\\/");
  std::string file_name = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (!is_serato_executable(file_name)) return std::nullopt;
  return Owner{pid, std::move(file_name)};
}

bool WindowsGeometry::unobscured_window(WindowHandle window) {
  if (!api_->is_window_visible(window) || api_->is_iconic(window)) return false;
  // Wine and older systems fail the cloaked query: the window counts as shown.
  const std::optional<std::uint32_t> cloaked = api_->cloaked(window);
  return !cloaked || *cloaked == 0;
}

// Rules out windows that are not shown, let clicks through, belong to a passive class or are the
// overlay itself, which would otherwise count as covering the very window it lies on. A window
// whose rectangle cannot be read does not cover anything.
bool WindowsGeometry::obscures(WindowHandle window, const Rect& bounds) {
  if (!unobscured_window(window)) return false;
  if ((api_->extended_style(window) & kTransparentStyle) != 0) return false;
  if (is_passive_class(api_->class_name(window))) return false;
  if (api_->window_title(window, kTitleChars) == kOverlayTitle) return false;
  WinRect rect;
  if (!api_->window_rect(window, rect)) return false;
  return meaningful_overlap(bounds, rect_of(rect));
}

// Relies on the walk going from the top down: with A, target, B in that order, A is tested, the
// target ends the walk and B is never looked at.
bool WindowsGeometry::occluded(WindowHandle target, const Rect& bounds) {
  for (WindowHandle window : api_->top_level_windows()) {
    if (window == target) return false;  // nothing above it covers it
    if (obscures(window, bounds)) return true;
  }
  // The target was not in the walk: the foreground window alone decides.
  const WindowHandle foreground = api_->foreground_window();
  return foreground != 0 && foreground != target && obscures(foreground, bounds);
}

Json WindowsGeometry::inspect_window(const std::string& identifier, const Json& expected_pid) {
  const std::optional<WindowHandle> window = handle_of(identifier);
  if (!window || !api_->is_window(*window)) return nullptr;
  const std::string title = api_->window_title(*window, kTitleChars);
  if (!is_video_title(title)) return nullptr;
  const std::optional<Owner> found = owner(*window);
  if (!found) return nullptr;
  // The system can reuse a handle for another window, so a caller that knows the process passes
  // its id to detect the change; null skips the test.
  if (!expected_pid.is_null() && expected_pid != found->pid) return nullptr;

  const bool minimized = api_->is_iconic(*window);
  bool shown = unobscured_window(*window);
  WinRect client;
  long x = 0;
  long y = 0;
  // A failed call does not drop the window: it is still reported, with "visible" false.
  if (!api_->client_rect(*window, client) || !api_->client_to_screen(*window, x, y)) shown = false;
  const long width = std::max(0L, client.right - client.left);
  const long height = std::max(0L, client.bottom - client.top);
  const bool visible = shown && width > 1 && height > 1;
  const Rect bounds{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)};
  // "occluded" short-circuits on `visible`, so a hidden window costs no walk over the others and
  // reports false.
  return Json{{"id", identifier},
              {"name", title},
              {"pid", found->pid},
              {"owner", found->file_name},
              {"visible", visible},
              {"minimized", minimized},
              {"occluded", visible && occluded(*window, bounds)},
              {"bounds", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}},
              {"boundsApproximate", false},
              {"units", units()}};
}

Json WindowsGeometry::inspect(const std::string& identifier, const Json& expected_pid) {
  return physical_coordinates([&] { return inspect_window(identifier, expected_pid); });
}

Json WindowsGeometry::sources() {
  return physical_coordinates([&] {
    Json shown = Json::array();
    Json hidden = Json::array();
    for (WindowHandle window : api_->top_level_windows()) {
      try {
        // The decimal handle becomes the record's "id", the same form that inspect() accepts
        // later. The null skips the process id test.
        Json record = inspect_window(std::to_string(window), nullptr);
        if (record.is_null()) continue;
        // Windows not visible are kept only when the title names an output; other hidden video
        // windows are left out of both lists.
        if (record["visible"] == true) shown.push_back(std::move(record));
        else if (is_output_title(record["name"].get<std::string>())) hidden.push_back(std::move(record));
      } catch (const std::exception&) {
        // One window that cannot be inspected is passed over.
      }
    }
    return Json{{"sources", std::move(shown)}, {"hiddenSources", std::move(hidden)}, {"platform", platform()},
                {"permissionRequired", nullptr}};
  });
}

}  // namespace kelvo::overlay
