// The macOS backend's window-list rules over stand-in window lists: layers,
// alpha, the helper's own process, the application bundle test and the
// screen-recording permission.
#include <gtest/gtest.h>

#include <map>

#include "overlay/mac_geometry.h"
#include "overlay/window_rules.h"

namespace kelvo::overlay {
namespace {

// FakeServer gives this process a program path inside a Serato application bundle, which a
// window's owner needs for its window to be listed.
constexpr long kSeratoPid = 42;
constexpr long kOwnPid = 9;

// Answers from plain fields. A test must set them before it moves the server into MacGeometry,
// which owns it from then on.
struct FakeServer : MacWindowServer {
  std::optional<std::vector<MacWindowInfo>> windows = std::vector<MacWindowInfo>{};
  // Process 43 has the right program name outside an .app bundle, which separates the bundle test
  // from the name test. A process not in the map has no path.
  std::map<long, std::string> paths{{kSeratoPid, "/Applications/Serato DJ Pro.app/Contents/MacOS/Serato DJ Pro"},
                                    {43, "/Users/dj/Downloads/Serato DJ Pro"}};
  // False means the permission is denied, nullopt that the system gives no answer; the two lead to
  // different reports.
  std::optional<bool> preflight = false;

  std::optional<std::vector<MacWindowInfo>> window_list() override { return windows; }
  std::optional<std::string> process_path(long pid) override {
    auto found = paths.find(pid);
    if (found == paths.end()) return std::nullopt;
    return found->second;
  }
  std::optional<bool> screen_capture_preflight() override { return preflight; }
  long own_pid() override { return kOwnPid; }
};

// Passes every listing rule as it stands, so a test can change one field and put the result down
// to that field. The fractional bounds would show any rounding on the way into the record.
MacWindowInfo serato_window(double number = 100, const std::string& title = "Serato Video Output") {
  MacWindowInfo w;
  w.owner_name = "Serato DJ Pro";
  w.name = title;
  w.owner_pid = kSeratoPid;
  w.has_bounds = true;
  w.bounds = {100.5, 50.25, 1280, 720};
  w.onscreen = true;
  w.layer = 0;
  w.alpha = 1;
  w.number = number;
  return w;
}

// An opaque, on-screen window of another process on layer 0, which covers a target when it stands
// earlier in the list and overlaps it enough.
MacWindowInfo front_window(double x, double y, double width, double height) {
  MacWindowInfo w;
  w.owner_name = "Notes";
  w.name = "Notes";
  w.owner_pid = 7;
  w.has_bounds = true;
  w.bounds = {x, y, width, height};
  w.onscreen = true;
  w.layer = 0;
  w.alpha = 1;
  w.number = 5;
  return w;
}

// The order of `windows` matters: the first is the frontmost, and a window can be covered just by
// those before it.
Json sources_of(std::vector<MacWindowInfo> windows, std::optional<bool> preflight = false) {
  auto server = std::make_unique<FakeServer>();
  server->windows = std::move(windows);
  server->preflight = preflight;
  return MacGeometry(std::move(server)).sources();
}

// The whole record is compared, so an added key fails as well as a wrong value. The window number
// 100 becomes the text "100", the form inspect() takes.
TEST(MacGeometry, RecordOfASeratoWindow) {
  const Json report = sources_of({serato_window()});
  ASSERT_EQ(report["sources"].size(), 1u) << report;
  EXPECT_EQ(report["sources"][0], Json({{"id", "100"},
                                        {"name", "Serato Video Output"},
                                        {"pid", kSeratoPid},
                                        {"owner", "Serato DJ Pro"},
                                        {"visible", true},
                                        {"occluded", false},
                                        {"bounds", {{"x", 100.5}, {"y", 50.25}, {"width", 1280.0}, {"height", 720.0}}},
                                        {"layer", 0.0},
                                        {"boundsApproximate", true},
                                        {"units", "screen-points"}}));
  EXPECT_EQ(report["platform"], "darwin");
  // A readable title is proof enough, so nothing is asked for although preflight says false.
  EXPECT_TRUE(report["permissionRequired"].is_null());
}

// Blanks around a title are ignored, and layers somewhat above 0 are accepted while 1001 is not. A
// missing layer or missing bounds rules the window out; neither is replaced by a default. The
// owner must pass both the name test and the bundle test.
TEST(MacGeometry, WhichWindowsAreListed) {
  struct Case {
    const char* what;
    MacWindowInfo window;
    bool listed;
  };
  auto changed = [](auto change) {
    MacWindowInfo w = serato_window();
    change(w);
    return w;
  };
  const Case cases[] = {
      {"bare Video title", serato_window(100, "Video"), true},
      {"视频输出 title", serato_window(100, " 视频输出 "), true},
      {"Library title", serato_window(100, "Library"), false},
      {"layer 3", changed([](MacWindowInfo& w) { w.layer = 3; }), true},
      {"layer 1001", changed([](MacWindowInfo& w) { w.layer = 1001; }), false},
      {"no layer", changed([](MacWindowInfo& w) { w.layer.reset(); }), false},
      {"owner outside a Serato bundle", changed([](MacWindowInfo& w) { w.owner_pid = 43; }), false},
      {"owner without a path", changed([](MacWindowInfo& w) { w.owner_pid = 44; }), false},
      {"owner named otherwise", changed([](MacWindowInfo& w) { w.owner_name = "Serato Studio"; }), false},
      {"no bounds", changed([](MacWindowInfo& w) { w.has_bounds = false; }), false},
  };
  for (const Case& c : cases) {
    const Json report = sources_of({c.window});
    // The two arrays are added up because this test asks whether a window is listed at all, not
    // whether it counts as visible.
    EXPECT_EQ(report["sources"].size() + report["hiddenSources"].size(), c.listed ? 1u : 0u) << c.what << report;
  }
  // Layer 3 is listed but never occluded.
  const Json high = sources_of({front_window(0, 0, 2000, 2000), changed([](MacWindowInfo& w) { w.layer = 3; })});
  EXPECT_EQ(high["sources"][0]["occluded"], false);
}

// The front window, from (200, 100) to (600, 400), hides just a part of the target, and that is
// enough. Each row then changes one property that may stop it from counting. A missing alpha is
// taken as opaque, unlike a missing layer in the listing rules, which excludes the window.
TEST(MacGeometry, WhatCoversTheTarget) {
  struct Case {
    const char* what;
    MacWindowInfo front;
    bool occluded;
  };
  auto front = [](auto change) {
    MacWindowInfo w = front_window(200, 100, 400, 300);
    change(w);
    return w;
  };
  const Case cases[] = {
      {"ordinary window", front([](MacWindowInfo&) {}), true},
      {"30 x 30 points", front([](MacWindowInfo& w) { w.bounds.width = 30; w.bounds.height = 30; }), false},
      {"fully transparent", front([](MacWindowInfo& w) { w.alpha = 0; }), false},
      {"no alpha", front([](MacWindowInfo& w) { w.alpha.reset(); }), true},
      {"the helper's own window", front([](MacWindowInfo& w) { w.owner_pid = kOwnPid; }), false},
      {"the overlay", front([](MacWindowInfo& w) { w.name = std::string(kOverlayTitle); }), false},
      {"off screen", front([](MacWindowInfo& w) { w.onscreen = false; }), false},
      {"menu layer", front([](MacWindowInfo& w) { w.layer = 24; }), false},
  };
  for (const Case& c : cases) {
    const Json report = sources_of({c.front, serato_window()});
    EXPECT_EQ(report["sources"][0]["occluded"], c.occluded) << c.what;
  }
  // A large window behind never covers it.
  EXPECT_EQ(sources_of({serato_window(), front_window(0, 0, 3000, 3000)})["sources"][0]["occluded"], false);
}

// The permission is reported as required when preflight is a definite false and no Serato window
// shows a title. An unknown preflight is not taken for a denial.
TEST(MacGeometry, PermissionRequiredWhenTitlesAreWithheld) {
  MacWindowInfo untitled = serato_window(100, "");
  EXPECT_EQ(sources_of({untitled}, false)["permissionRequired"], kScreenRecordingPermission);
  EXPECT_TRUE(sources_of({untitled}, true)["permissionRequired"].is_null());
  EXPECT_TRUE(sources_of({untitled}, std::nullopt)["permissionRequired"].is_null());
  // One titled window beside the untitled one shows that titles can be read, so the empty title is
  // real.
  EXPECT_TRUE(sources_of({untitled, serato_window(101)}, false)["permissionRequired"].is_null());
  EXPECT_TRUE(sources_of({serato_window()}, false)["permissionRequired"].is_null());
}

// The process is compared only when one is given; nullptr skips that test. A window that is off
// screen is still found, marked as not visible, so it can be told from one that is gone.
TEST(MacGeometry, InspectMatchesIdAndProcess) {
  auto server = std::make_unique<FakeServer>();
  MacWindowInfo hidden = serato_window(101);
  hidden.onscreen = false;
  server->windows = std::vector<MacWindowInfo>{serato_window(100), hidden};
  MacGeometry geometry(std::move(server));
  EXPECT_EQ(geometry.inspect("100", kSeratoPid)["id"], "100");
  EXPECT_TRUE(geometry.inspect("100", 43).is_null());
  EXPECT_EQ(geometry.inspect("101", nullptr)["visible"], false);
  // Ids are matched as plain decimal text: "1e2" has the numeric value 100 but does not find
  // window 100. "102" is well formed and simply names no window.
  for (const char* id : {"", "-100", "1e2", "102"}) EXPECT_TRUE(geometry.inspect(id, nullptr).is_null()) << id;
}

}  // namespace
}  // namespace kelvo::overlay
