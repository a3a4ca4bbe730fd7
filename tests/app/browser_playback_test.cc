// A real browser plays a registered MP3 through /api/media/<id> and seeks
// to its middle, so its own range requests are served.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json_text.h"
#include "common/process.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The test writes its own page into the service's asset folder, starts the service and registers a
// generated 20-second sine MP3. Headless Chromium then opens that page with the media URL in the
// fragment. The page posts what it saw to /api/state, and the test polls the same route until a
// project object appears. That state is their only channel, so the service, the registration and
// the browser must start in this order.
constexpr const char* kChromium = "/usr/bin/chromium";

// The page plays the file, seeks to the middle once metadata is known, and
// reports what it saw through the project state route.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><body><audio id="player" preload="auto"></audio>
<script>
const player = document.getElementById('player');
const report = (outcome) => fetch('/api/state', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({project: {lyrics: '', outcome}})});
let seekedTo = null;
player.addEventListener('loadedmetadata', () => { seekedTo = player.duration / 2; player.currentTime = seekedTo; });
player.addEventListener('seeked', () => { player.play().catch((e) => report({error: String(e)})); });
player.addEventListener('timeupdate', () => {
  if (seekedTo !== null && !player.paused && player.currentTime > seekedTo + 0.2) {
    player.pause();
    report({duration: player.duration, currentTime: player.currentTime, seekedTo,
            buffered: player.buffered.length ? player.buffered.start(player.buffered.length - 1) : -1});
  }
});
player.addEventListener('error', () => report({error: 'media error ' + (player.error && player.error.code)}));
player.src = location.hash.slice(1);
</script></body></html>
)";

TEST(BrowserPlayback, ChromiumPlaysAndSeeksThroughRangeRequests) {
  if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  testkit::TempDir temp;
  const fs::path assets = temp.path() / "assets";
  fs::create_directories(assets);
  testkit::write_file(assets / "play.html", kPage);
  testkit::make_sine(temp.path() / "song.mp3", 20.0, 44100);

  testkit::ServiceOptions options;
  options.home = temp.path() / "home";
  options.asset_root = assets;
  testkit::ServiceProcess service(options);
  const int port = service.wait_ready();
  testkit::HttpResponse registered = testkit::http_post(
      port, "/api/media/register", json_text(Json{{"path", (temp.path() / "song.mp3").string()}}, JsonStyle::kHttp));
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string url = registered.json()["url"];

  ProcessOptions browser;
  // The URL travels after the '#', where the page reads it from location.hash. Without the
  // autoplay flag, play() could be refused for lack of a click and the page would report an error.
  // The profile lies in the temporary folder, so no earlier run's cache or settings take part.
  browser.argv = {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--autoplay-policy=no-user-gesture-required", "--mute-audio",
                  "--user-data-dir=" + (temp.path() / "profile").string(),
                  "http://127.0.0.1:" + std::to_string(port) + "/play.html#" + url};
  browser.out = {StreamMode::kNull, {}};
  browser.err = {StreamMode::kNull, {}};
  ChildProcess chromium(browser);

  // Stays null if the deadline passes, which the is_object() check below turns into a failure.
  Json outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const Json state = testkit::http_get(port, "/api/state").json();
    if (state["project"].is_object()) {
      outcome = state["project"]["outcome"];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Ended before the assertions, because a failed ASSERT returns from the test at once.
  chromium.kill();
  ASSERT_TRUE(outcome.is_object()) << "the page reported nothing";
  // Checked before the numbers, since an error report carries none of them.
  ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
  EXPECT_NEAR(outcome["duration"].get<double>(), 20.0, 0.2);
  // The page seeks to half the duration and reports once it is 0.2 s further. Even at the shortest
  // duration accepted above, 19.8 s, that is 9.9 + 0.2 = 10.1, so 10.0 holds as a lower bound.
  EXPECT_GT(outcome["currentTime"].get<double>(), 10.0);
  EXPECT_LT(outcome["currentTime"].get<double>(), 15.0);
}

}  // namespace
}  // namespace kelvo
