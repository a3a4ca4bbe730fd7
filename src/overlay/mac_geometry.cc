/*
 * Turns the window server's front-to-back list into JSON records of Serato video windows. Each
 * request makes a fresh pass through windows(), which filters by owner, title and layer and works
 * out what is covered. sources() then sorts the records into visible and hidden, while inspect()
 * picks one by its number.
 */
#include "overlay/mac_geometry.h"

#include <algorithm>
#include <regex>

#include "common/ascii_text.h"

namespace kelvo::overlay {
namespace {

constexpr double kMaxOutputLayer = 1000;

bool is_bare_video_title(const std::string& title) {
  // The whole trimmed title must match, so "Video Output" passes and "Video 1" does not.
  static const std::regex pattern("(?:video|视频|視頻|視訊)(?:\\s*(?:output|输出|輸出))?", std::regex::icase);
  return std::regex_match(std::string(trim_ascii(title)), pattern);
}

// Windows in front that can hide lyrics: shown, at the normal layer, not
// fully transparent, not the overlay itself nor the helper, not tiny.
bool can_cover(const MacWindowInfo& window, const std::string& title, bool visible, long pid, long own_pid) {
  // A missing layer never equals 0.0, so such a window covers nothing, while a missing alpha
  // counts as opaque.
  return visible && window.layer == 0.0 && window.alpha.value_or(1.0) != 0.0 && title != kOverlayTitle &&
         pid != own_pid && window.bounds.width >= 40 && window.bounds.height >= 32;
}

}  // namespace

MacGeometry::MacGeometry(std::unique_ptr<MacWindowServer> server) : server_(std::move(server)) {}

// The owner name is checked first, so the process path is looked up only for matching names. The
// executable must then lie inside a Serato application bundle, as a name alone does not prove the
// owner. A pid of 0 stands for a missing one.
bool MacGeometry::is_serato_owner(const std::string& owner, long pid) {
  static const std::regex owner_pattern(R"(serato\s*(?:dj(?:\s*pro|\s*lite)?|video))", std::regex::icase);
  static const std::regex bundle_pattern(R"(/(?:serato\s*video|serato\s*dj(?:\s*pro|\s*lite)?)\.app/Contents/)",
                                         std::regex::icase);
  if (pid == 0 || !std::regex_match(owner, owner_pattern)) return false;
  const std::optional<std::string> path = server_->process_path(pid);
  return path && std::regex_search(*path, bundle_pattern);
}

MacGeometry::WindowRecords MacGeometry::windows() {
  WindowRecords result;
  const auto list = server_->window_list();
  if (!list) return result;
  const long own_pid = server_->own_pid();
  std::vector<Rect> front;
  for (const MacWindowInfo& window : *list) {
    const std::string owner = window.owner_name.value_or("");
    const std::string title = window.name.value_or("");
    const long pid = static_cast<long>(window.owner_pid.value_or(0));
    const bool serato = is_serato_owner(owner, pid);
    // Noted before the bounds check, so an untitled Serato window without bounds still counts
    // towards the permission hint in sources().
    if (serato && title.empty()) result.missing_titles = true;
    if (!window.has_bounds) continue;
    const Rect& bounds = window.bounds;
    const bool visible = window.onscreen.value_or(false) && bounds.width > 1 && bounds.height > 1;
    const bool output_title = is_video_title(title) || is_bare_video_title(title);
    const bool output_layer = window.layer && *window.layer >= 0 && *window.layer <= kMaxOutputLayer;
    bool covered = false;
    // At this point the list holds only windows in front of this one, because the server lists
    // front to back and a window adds itself afterwards.
    if (serato && output_title && window.layer == 0.0) {
      covered = std::any_of(front.begin(), front.end(), [&](const Rect& r) { return meaningful_overlap(bounds, r); });
    }
    // Must come before the filter below: windows of other applications produce no record but can
    // still cover a later one.
    if (can_cover(window, title, visible, pid, own_pid)) front.push_back(bounds);
    if (!serato || !output_title || !output_layer) continue;
    result.records.push_back(Json{
        {"id", std::to_string(static_cast<long long>(window.number.value_or(0)))},
        {"name", title},
        {"pid", pid},
        {"owner", owner},
        {"visible", visible},
        {"occluded", visible && covered},
        {"bounds", {{"x", bounds.x}, {"y", bounds.y}, {"width", bounds.width}, {"height", bounds.height}}},
        {"layer", window.layer ? Json(*window.layer) : Json()},
        {"boundsApproximate", true},
        {"units", units()}});
  }
  return result;
}

Json MacGeometry::inspect(const std::string& identifier, const Json& expected_pid) {
  // An empty or non-numeric identifier gets null without a window list being read.
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  for (Json& record : windows().records) {
    // A null expected_pid accepts any process; otherwise a window number now held by another
    // process does not match.
    if (record["id"] == identifier && (expected_pid.is_null() || record["pid"] == expected_pid)) return std::move(record);
  }
  return nullptr;
}

Json MacGeometry::sources() {
  WindowRecords found = windows();
  Json shown = Json::array();
  Json hidden = Json::array();
  for (Json& record : found.records) {
    // A window that is not visible is listed only if is_output_title accepts its title; otherwise
    // it is dropped.
    if (record["visible"] == true) shown.push_back(std::move(record));
    else if (is_output_title(record["name"].get<std::string>())) hidden.push_back(std::move(record));
  }
  Json permission = nullptr;
  // Permission is reported only when nothing visible was found and the preflight explicitly says
  // no. An empty optional does not equal false, so systems without that call report null.
  if (found.missing_titles && shown.empty() && server_->screen_capture_preflight() == false) {
    permission = kScreenRecordingPermission;
  }
  return Json{{"sources", std::move(shown)}, {"hiddenSources", std::move(hidden)}, {"platform", platform()},
              {"permissionRequired", permission}};
}

}  // namespace kelvo::overlay
