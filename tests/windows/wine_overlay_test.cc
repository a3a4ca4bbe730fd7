// The helper executable with the real Windows backend, against real windows
// of small test programs (run under Wine with a virtual display in CI).
// Every step waits for a line of the helper or of a window program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "child_process.h"
#include "common/json.h"

namespace kelvo::wintest {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A window program started under one of its executable names; its window
// handle in decimal.
struct TestWindow {
  TestWindow(const std::wstring& executable, const std::wstring& title, int x, int y, int width = kWidth,
             int height = kHeight)
      : process(program_folder() / executable,
                {title, std::to_wstring(x), std::to_wstring(y), std::to_wstring(width), std::to_wstring(height)}) {
    const std::string line = process.next_line();
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    id = line.size() > 6 ? line.substr(6) : "";
  }
  void command(const std::string& text) {
    process.write_line(text);
    EXPECT_EQ(process.next_line(), "done") << text;
  }
  ChildProcess process;
  std::string id;
};

class Helper {
 public:
  Helper() : process_(program_folder() / L"kelvo-overlay-helper.exe", {L"--subtitle-overlay-native"}) {}

  Json next() {
    const std::string line = process_.next_line();
    if (line.empty()) return Json();
    return Json::parse(line);
  }
  // Sends a request and returns its answer, which must be the next line.
  Json ask(Json request) {
    process_.write_line(request.dump());
    return next();
  }

 private:
  ChildProcess process_;
};

const Json* find_record(const Json& list, const std::string& id) {
  for (const Json& record : list) {
    if (record["id"] == id) return &record;
  }
  return nullptr;
}

TEST(WineHelper, ListsWatchesAndReportsSeratoWindows) {
  TestWindow serato(L"Serato DJ Pro.exe", L"Serato Video Output", 100, 100);
  TestWindow other(L"Other App.exe", L"Serato Video Output", 1250, 650);
  Helper helper;
  EXPECT_EQ(helper.next(), Json({{"event", "ready"}, {"platform", "win32"}}));

  // "sources": the Serato window, never the other program's.
  Json answer = helper.ask({{"action", "sources"}, {"requestId", 1}});
  ASSERT_EQ(answer["requestId"], 1) << answer;
  const Json& report = answer["result"];
  EXPECT_EQ(find_record(report["sources"], other.id), nullptr) << report;
  EXPECT_EQ(find_record(report["hiddenSources"], other.id), nullptr) << report;
  const Json* listed = find_record(report["sources"], serato.id);
  ASSERT_NE(listed, nullptr) << report;
  EXPECT_EQ((*listed)["owner"], "Serato DJ Pro.exe");
  EXPECT_EQ((*listed)["bounds"]["width"], kWidth);
  EXPECT_EQ((*listed)["bounds"]["height"], kHeight);
  EXPECT_EQ((*listed)["occluded"], false);
  EXPECT_EQ((*listed)["units"], "physical-pixels");

  // "start" targets it; the watch loop reports it once.
  answer = helper.ask({{"action", "start"}, {"id", serato.id}, {"requestId", 2}});
  EXPECT_EQ(answer["result"]["id"], serato.id) << answer;
  Json geometry = helper.next();
  EXPECT_EQ(geometry["event"], "geometry");
  EXPECT_EQ(geometry["targetId"], serato.id);
  EXPECT_EQ(geometry["closed"], false);
  const Json start_bounds = geometry["target"]["bounds"];

  // Moved: one new geometry message, then the next answer comes next.
  serato.command("move 300 200");
  geometry = helper.next();
  EXPECT_EQ(geometry["target"]["bounds"]["x"], start_bounds["x"].get<int>() + 200) << geometry;
  EXPECT_EQ(geometry["target"]["bounds"]["y"], start_bounds["y"].get<int>() + 100) << geometry;
  EXPECT_EQ(geometry["target"]["occluded"], false) << geometry;
  EXPECT_EQ(helper.ask({{"action", "inspect"}, {"id", serato.id}, {"requestId", 3}})["requestId"], 3);

  // A third program's window moved over the target occludes it.
  TestWindow cover(L"Cover App.exe", L"Notes", 1200, 50, 300, 200);
  cover.command("move 400 300");
  geometry = helper.next();
  EXPECT_EQ(geometry["target"]["occluded"], true) << geometry;
  cover.command("move 1200 50");
  geometry = helper.next();
  EXPECT_EQ(geometry["target"]["occluded"], false) << geometry;

  // Minimised: not visible, and listed among the hidden sources.
  serato.command("minimize");
  geometry = helper.next();
  EXPECT_EQ(geometry["target"]["visible"], false) << geometry;
  EXPECT_EQ(geometry["target"]["minimized"], true) << geometry;
  answer = helper.ask({{"action", "sources"}, {"requestId", 4}});
  EXPECT_NE(find_record(answer["result"]["hiddenSources"], serato.id), nullptr) << answer;
  EXPECT_EQ(find_record(answer["result"]["sources"], serato.id), nullptr) << answer;
  answer = helper.ask({{"action", "start"}, {"id", serato.id}, {"requestId", 5}});
  EXPECT_EQ(answer["error"], "Serato 视频输出窗口已关闭或最小化，请打开后重新选择。") << answer;

  // Closed: one message with closed true.
  serato.process.write_line("close");
  geometry = helper.next();
  EXPECT_EQ(geometry, Json({{"event", "geometry"},
                            {"targetId", serato.id},
                            {"targetPID", serato.process.pid()},
                            {"target", nullptr},
                            {"closed", true}}));
  EXPECT_EQ(helper.ask({{"action", "shutdown"}, {"requestId", 6}}),
            Json({{"requestId", 6}, {"result", {{"stopped", true}}}}));
}

// More windows about: a second video window of the target's program,
// opened after "start", and another program's window with the same title.
// A third program's window opened away from the target and then moved over
// it is still reported by the watch loop.
TEST(WineHelper, WatchReportsAnOcclusionAmongOtherVideoWindows) {
  TestWindow serato(L"Serato DJ Pro.exe", L"Serato Video Output", 100, 100);
  TestWindow other(L"Other App.exe", L"Serato Video Output", 1250, 650);
  Helper helper;
  helper.next();
  Json answer = helper.ask({{"action", "start"}, {"id", serato.id}, {"requestId", 1}});
  ASSERT_EQ(answer["result"]["id"], serato.id) << answer;
  ASSERT_EQ(helper.next()["targetId"], serato.id);
  TestWindow second(L"Serato DJ Pro.exe", L"Serato 视频输出", 1000, 100, 320, 180);
  serato.command("move 200 150");
  Json geometry = helper.next();
  EXPECT_EQ(geometry["target"]["occluded"], false) << geometry;

  TestWindow cover(L"Cover App.exe", L"Notes", 1300, 50, 300, 200);
  cover.command("move 300 250");
  geometry = helper.next();
  EXPECT_EQ(geometry["target"]["occluded"], true) << geometry;
  answer = helper.ask({{"action", "sources"}, {"requestId", 2}});
  const Json* listed = find_record(answer["result"]["sources"], serato.id);
  ASSERT_NE(listed, nullptr) << answer;
  EXPECT_EQ((*listed)["occluded"], true) << answer;
  EXPECT_NE(find_record(answer["result"]["sources"], second.id), nullptr) << answer;
}

TEST(WineHelper, ListsTheFontsOfTheSystem) {
  Helper helper;
  helper.next();
  const Json answer = helper.ask({{"action", "fonts"}, {"requestId", "f"}});
  ASSERT_EQ(answer["requestId"], "f") << answer;
  const Json& fonts = answer["result"]["fonts"];
  ASSERT_GT(fonts.size(), 0u) << answer;
  EXPECT_EQ(answer["result"]["message"], "已读取本机字体 " + std::to_string(fonts.size()) + " 款");
  for (const Json& font : fonts) {
    EXPECT_EQ(font["key"].get<std::string>().size(), 27u) << font;
  }
  // Wine registers the host's fonts under their Z: paths; the test setup
  // installs one with Chinese family names.
  const auto wenquanyi = std::find_if(fonts.begin(), fonts.end(), [](const Json& f) { return f["family"] == "WenQuanYi Micro Hei"; });
  ASSERT_NE(wenquanyi, fonts.end()) << answer;
  EXPECT_EQ((*wenquanyi)["label"], "文泉驛微米黑") << answer;
}

}  // namespace
}  // namespace kelvo::wintest
