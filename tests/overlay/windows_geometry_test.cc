// The Windows backend's rules over a stand-in window system: Z order walk,
// cloaked and passive windows, the overlay's own title, the foreground
// fallback, owner file names and identifiers.
#include <gtest/gtest.h>

#include <map>

#include "overlay/window_rules.h"
#include "overlay/windows_geometry.h"

namespace kelvo::overlay {
namespace {

// The defaults describe an ordinary visible window, so a test sets just the attribute it is about.
struct FakeWindow {
  std::string title;
  std::uint32_t pid = 1;
  WinRect rect{0, 0, 1920, 1080};  // outer rectangle; the client area is the same
  bool visible = true;
  bool iconic = false;
  std::optional<std::uint32_t> cloaked = std::nullopt;  // nothing: the query fails, as under Wine
  std::string class_name = "Window";
  std::uint64_t extended_style = 0;
};

// Windows in Z order, top first; process image paths by pid.
struct FakeSystem {
  // Position is the only record of stacking: index 0 is the topmost window, and tests restack by
  // inserting at the front or swapping entries.
  std::vector<std::pair<WindowHandle, FakeWindow>> windows;
  std::map<std::uint32_t, std::string> images;
  WindowHandle foreground = 0;
  bool thread_dpi = true;
  // An arbitrary starting value that a test can compare afterwards to see that an inspection put
  // the old context back.
  std::intptr_t thread_context = 17;  // the calling thread's context outside inspections
  // Raised by the walk and by every handle lookup, sometimes twice for one query, so only zero
  // against non-zero is meaningful. Image path, foreground and DPI queries do not count.
  long calls = 0;
};

// Answers the Win32 queries from a FakeSystem held by reference. The geometry object owns the
// fake, but the test keeps the system, so it can alter state between calls and read it afterwards;
// the system must outlive the geometry. Unknown handles give false, an empty string, 0 or nothing.
class FakeApi : public Win32Api {
 public:
  explicit FakeApi(FakeSystem& system) : s_(system) {}
  bool has_thread_dpi_context() const override { return s_.thread_dpi; }
  // Hands back the previous context, which the caller needs in order to restore it later.
  std::intptr_t set_thread_dpi_context(std::intptr_t context) override { return std::exchange(s_.thread_context, context); }
  // Hidden, minimised and cloaked windows are listed as well, so filtering them out is left to the
  // code under test.
  std::vector<WindowHandle> top_level_windows() override {
    ++s_.calls;
    std::vector<WindowHandle> out;
    for (const auto& [handle, window] : s_.windows) out.push_back(handle);
    return out;
  }
  bool is_window(WindowHandle h) override { return find(h) != nullptr; }
  bool is_window_visible(WindowHandle h) override { return find(h) && find(h)->visible; }
  bool is_iconic(WindowHandle h) override { return find(h) && find(h)->iconic; }
  // The size argument is ignored and the title comes back whole.
  std::string window_title(WindowHandle h, std::size_t) override { return find(h) ? find(h)->title : ""; }
  std::string class_name(WindowHandle h) override { return find(h) ? find(h)->class_name : ""; }
  std::uint32_t process_id(WindowHandle h) override { return find(h) ? find(h)->pid : 0; }
  // A pid absent from the map, such as 99, acts as a process whose path cannot be read.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    auto found = s_.images.find(pid);
    if (found == s_.images.end()) return std::nullopt;
    return found->second;
  }
  // Client coordinates start at 0, 0, so a window at 100..1380 by 50..770 gives {0, 0, 1280, 720}.
  // The screen position has to come from client_to_screen.
  bool client_rect(WindowHandle h, WinRect& rect) override {
    if (!find(h)) return false;
    rect = {0, 0, find(h)->rect.right - find(h)->rect.left, find(h)->rect.bottom - find(h)->rect.top};
    return true;
  }
  // Whatever point comes in, the window's top left corner comes out, which is the right answer for
  // the client origin.
  bool client_to_screen(WindowHandle h, long& x, long& y) override {
    if (!find(h)) return false;
    x = find(h)->rect.left;
    y = find(h)->rect.top;
    return true;
  }
  bool window_rect(WindowHandle h, WinRect& rect) override {
    if (!find(h)) return false;
    rect = find(h)->rect;
    return true;
  }
  WindowHandle foreground_window() override { return s_.foreground; }
  std::uint64_t extended_style(WindowHandle h) override { return find(h) ? find(h)->extended_style : 0; }
  std::optional<std::uint32_t> cloaked(WindowHandle h) override { return find(h) ? find(h)->cloaked : std::nullopt; }

 private:
  // The pointer refers into the vector, so it holds only until windows are added or removed. Null
  // means the handle is unknown.
  FakeWindow* find(WindowHandle h) {
    ++s_.calls;
    for (auto& [handle, window] : s_.windows) {
      if (handle == h) return &window;
    }
    return nullptr;
  }
  FakeSystem& s_;
};

// Must agree with the default id "500" of inspect() below.
constexpr WindowHandle kTarget = 500;
constexpr std::uint32_t kSeratoPid = 42;

// The baseline: one unobstructed target owned by a Serato executable. Pid 7 belongs to another
// program, for windows that must not count as Serato's.
FakeSystem serato_system() {
  FakeSystem system;
  system.images = {{kSeratoPid, "C:\\Program Files\\Serato\\Serato DJ Pro\\Serato DJ Pro.exe"},
                   {7, "C:\\Apps\\Other App.exe"}};
  FakeWindow target;
  target.title = "Serato Video Output";
  target.pid = kSeratoPid;
  target.rect = {100, 50, 1380, 770};  // 1280 x 720
  system.windows.push_back({kTarget, target});
  return system;
}

// A window above the target, with `change` applied.
template <typename Change>
FakeSystem with_window_above(Change change) {
  FakeSystem system = serato_system();
  FakeWindow above;
  above.title = "Notes";
  above.pid = 7;
  // Lies wholly inside the target and overlaps it by 400 x 300 pixels, so it covers the target
  // unless `change` prevents that.
  above.rect = {200, 100, 600, 400};
  // Runs after the defaults are set, so whatever it assigns wins.
  change(above);
  system.windows.insert(system.windows.begin(), {900, above});
  return system;
}

// Builds a new geometry for each call, so nothing carries over between inspections except the
// FakeSystem. A null pid asks for no owner check.
Json inspect(FakeSystem& system, const std::string& id = "500", const Json& pid = nullptr) {
  WindowsGeometry geometry(std::make_unique<FakeApi>(system));
  return geometry.inspect(id, pid);
}

TEST(WindowsGeometry, RecordOfAVisibleSeratoWindow) {
  FakeSystem system = serato_system();
  const Json record = inspect(system);
  // Comparing the whole record makes an extra or missing key fail too. Width is 1380 - 100 = 1280
  // and height 770 - 50 = 720.
  EXPECT_EQ(record, Json({{"id", "500"},
                          {"name", "Serato Video Output"},
                          {"pid", kSeratoPid},
                          {"owner", "Serato DJ Pro.exe"},
                          {"visible", true},
                          {"minimized", false},
                          {"occluded", false},
                          {"bounds", {{"x", 100}, {"y", 50}, {"width", 1280}, {"height", 720}}},
                          {"boundsApproximate", false},
                          {"units", "physical-pixels"}}));
  EXPECT_EQ(system.thread_context, 17) << "the thread's DPI context is restored";
  // A requested pid must equal the owner's: 42 finds the window, 43 gives null although the window
  // exists.
  EXPECT_EQ(inspect(system, "500", kSeratoPid)["id"], "500");
  EXPECT_TRUE(inspect(system, "500", 43).is_null());
}

// A lenient number parser would read several of these as 500, for example "500a", " 500" or
// hexadecimal "0x1f4". The last one is all digits but does not fit in 64 bits.
TEST(WindowsGeometry, IdentifiersOtherThanDecimalDigitsMakeNoSystemCall) {
  FakeSystem system = serato_system();
  for (const char* id : {"", "-500", "0x1f4", "500a", " 500", "+500", "99999999999999999999999"}) {
    // The system is shared by all ids, so the count starts afresh for each.
    system.calls = 0;
    EXPECT_TRUE(inspect(system, id).is_null()) << id;
    EXPECT_EQ(system.calls, 0) << id;
  }
}

// The whole file name has to match, ignoring case and the amount of spacing; extra words before or
// after it, or a missing ".exe", reject it. The second half checks the same rule through
// inspect().
TEST(WindowsGeometry, OnlySeratoExecutablesOwnVideoWindows) {
  for (const char* name : {"Serato DJ Pro.exe", "serato dj lite.EXE", "SeratoDJPro.exe", "Serato DJ.exe", "Serato Video.exe",
                           "Serato  DJ   Pro.exe"}) {
    EXPECT_TRUE(is_serato_executable(name)) << name;
  }
  for (const char* name : {"Other App.exe", "Serato DJ Pro.exe.bak", "My Serato DJ Pro.exe", "Serato Studio.exe",
                           "Serato DJ Pro", "Serato DJ Pro Video.exe"}) {
    EXPECT_FALSE(is_serato_executable(name)) << name;
  }
  FakeSystem system = serato_system();
  system.windows[0].second.pid = 7;
  EXPECT_TRUE(inspect(system).is_null());
  system.windows[0].second.pid = 99;  // no image path
  EXPECT_TRUE(inspect(system).is_null());
  // Restores the Serato pid, so that the title alone causes the next rejection.
  system = serato_system();
  system.windows[0].second.title = "Serato DJ Pro";
  EXPECT_TRUE(inspect(system).is_null());
}

TEST(WindowsGeometry, WhatCoversTheTarget) {
  struct Case {
    const char* what;
    FakeSystem system;
    bool occluded;
  };
  // The target spans 100..1380 by 50..770. Rows that leave the rectangle alone overlap it fully,
  // so the changed attribute decides. The first row has no cloaked answer and still covers: a
  // failed query counts as not cloaked. In the last rows, 107 - 100 = 7 pixels is too narrow, 40 x
  // 30 = 1200 reaches the 1024 pixel bound and 39 x 26 = 1014 misses it.
  Case cases[] = {
      {"ordinary window above", with_window_above([](FakeWindow&) {}), true},
      {"cloaked window above", with_window_above([](FakeWindow& w) { w.cloaked = 2; }), false},
      {"not cloaked (query answers 0)", with_window_above([](FakeWindow& w) { w.cloaked = 0; }), true},
      {"hidden window above", with_window_above([](FakeWindow& w) { w.visible = false; }), false},
      {"minimised window above", with_window_above([](FakeWindow& w) { w.iconic = true; }), false},
      {"click-through window", with_window_above([](FakeWindow& w) { w.extended_style = 0x80020; }), false},
      {"tooltip", with_window_above([](FakeWindow& w) { w.class_name = "tooltips_class32"; }), false},
      {"input method", with_window_above([](FakeWindow& w) { w.class_name = "IME"; }), false},
      {"input method UI", with_window_above([](FakeWindow& w) { w.class_name = "MSCTFIME UI"; }), false},
      {"shadow", with_window_above([](FakeWindow& w) { w.class_name = "SysShadow"; }), false},
      {"the overlay itself", with_window_above([](FakeWindow& w) { w.title = std::string(kOverlayTitle); }), false},
      {"overlay title with other spacing", with_window_above([](FakeWindow& w) { w.title = "Lumora·Serato 字幕层"; }), true},
      {"7 pixels over the left edge", with_window_above([](FakeWindow& w) { w.rect = {0, 0, 107, 1080}; }), false},
      {"40 x 30 pixels over a corner", with_window_above([](FakeWindow& w) { w.rect = {1340, 740, 1500, 900}; }), true},
      {"39 x 26 pixels over a corner", with_window_above([](FakeWindow& w) { w.rect = {1341, 744, 1500, 900}; }), false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(inspect(c.system)["occluded"], c.occluded) << c.what;
  }
  // A window below the target never covers it.
  FakeSystem below = with_window_above([](FakeWindow&) {});
  // Puts the target on top and the overlapping window beneath it.
  std::swap(below.windows[0], below.windows[1]);
  EXPECT_EQ(inspect(below)["occluded"], false);
}

TEST(WindowsGeometry, ForegroundWindowDecidesWhenTheTargetIsNotInTheWalk) {
  // The walk shows only a hidden window: neither the target nor the
  // covering window 901, which still answers every other query.
  FakeSystem system = with_window_above([](FakeWindow& w) { w.visible = false; });
  FakeWindow front;
  front.title = "Browser";
  // Overlaps the target by 700 x 550 pixels, enough to cover it once the window is considered at
  // all.
  front.rect = {0, 0, 800, 600};
  system.windows.push_back({901, front});
  struct PartialWalkApi : FakeApi {
    using FakeApi::FakeApi;
    // Only the walk is narrowed; handle lookups still search all three windows.
    std::vector<WindowHandle> top_level_windows() override { return {900}; }
  };
  // Besides the covering window, the foreground may be none (0), the target itself, or the hidden
  // window 900, and none of these three covers the target.
  for (auto [foreground, occluded] : {std::pair<WindowHandle, bool>{901, true}, {0, false}, {kTarget, false}, {900, false}}) {
    system.foreground = foreground;
    WindowsGeometry geometry(std::make_unique<PartialWalkApi>(system));
    EXPECT_EQ(geometry.inspect("500", nullptr)["occluded"], occluded) << foreground;
  }
}

TEST(WindowsGeometry, MinimisedAndHiddenWindowsInTheSourcesReport) {
  FakeSystem system = serato_system();
  // New windows go to the back, below the target, so handles 501 to 506 are also in Z order.
  auto add = [&](WindowHandle handle, const std::string& title, bool iconic, bool visible = true, std::uint32_t pid = kSeratoPid) {
    FakeWindow w;
    w.title = title;
    w.pid = pid;
    w.iconic = iconic;
    w.visible = visible;
    w.rect = {0, 0, 640, 360};
    system.windows.push_back({handle, w});
  };
  add(501, "Serato Video Output 2", true);
  add(502, "Serato Video", true);                // minimised, not an output title
  add(503, "Serato 视频输出", false, false);     // hidden output window
  add(504, "Serato Video Output", false, true, 7);  // another program's window
  add(505, "Library", false);
  // Visible and not minimised, but only 1 pixel wide, so it is reported among the hidden sources.
  system.windows.push_back({506, FakeWindow{.title = "Serato Video Output", .pid = kSeratoPid, .rect = {0, 0, 1, 400}}});
  // The report must also come out when the system has no per-thread DPI contexts.
  system.thread_dpi = false;
  WindowsGeometry geometry(std::make_unique<FakeApi>(system));
  const Json report = geometry.sources();
  // Stops the test here on a wrong size, since the next check reads element 0.
  ASSERT_EQ(report["sources"].size(), 1u) << report;
  EXPECT_EQ(report["sources"][0]["id"], "500");
  std::vector<std::string> hidden;
  for (const Json& record : report["hiddenSources"]) hidden.push_back(record["id"]);
  // The order matters as well: hidden sources keep the Z order of the walk. 502, 504 and 505
  // appear in neither list.
  EXPECT_EQ(hidden, (std::vector<std::string>{"501", "503", "506"}));
  const Json minimised = report["hiddenSources"][0];
  // The fake window has its visible flag set; being minimised is what makes the record say false.
  EXPECT_EQ(minimised["visible"], false);
  EXPECT_EQ(minimised["minimized"], true);
  // The target lies above this window and overlaps its rectangle, yet a minimised window is not
  // reported as occluded.
  EXPECT_EQ(minimised["occluded"], false);
  EXPECT_EQ(report["platform"], "win32");
  EXPECT_TRUE(report["permissionRequired"].is_null());
}

}  // namespace
}  // namespace kelvo::overlay
