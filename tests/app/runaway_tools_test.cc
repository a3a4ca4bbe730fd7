// The media tools under hostile or abandoned input, against the real
// service over real HTTP: memory and time stay bounded, no tool starts for
// what is not a regular file, waiting requests share one computation, and
// no tool outlives its request or the service.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "common/json_text.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::HttpResponse;

// Polls `done` until it holds or `limit` has passed; the limit only marks a
// hang, it is never the thing being waited for.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A process that still runs (a zombie has ended).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Peak resident memory of a process in bytes (0 when it is gone).
std::uint64_t peak_rss(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The soft limit of a process's writable memory in bytes ("unlimited" as
// the largest value; 0 when it is gone).
std::uint64_t data_limit(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max data size", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::string soft;
    fields >> soft;
    return soft == "unlimited" ? UINT64_MAX : std::stoull(soft);
  }
  return 0;
}

// An answer read with a deadline; `hung` when none came in time.
struct TimedAnswer {
  bool hung = false;
  bool closed_without_answer = false;
  int status = 0;
  std::string body;
};

TimedAnswer get_within(int port, const std::string& target, std::chrono::milliseconds limit) {
  TimedAnswer answer;
  const int fd = testkit::http_connect(port);
  const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto deadline = Clock::now() + limit;
  std::string raw;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
      answer.hung = true;
      break;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (answer.hung) return answer;
  if (raw.empty()) {
    answer.closed_without_answer = true;
    return answer;
  }
  answer.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
  const std::size_t body = raw.find("\r\n\r\n");
  if (body != std::string::npos) answer.body = raw.substr(body + 4);
  return answer;
}

class RunawayToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = fs::canonical(temp_.path()) / "media";
    fs::create_directories(media_);
    // Wrappers that log every start with the tool's pid, then become the
    // real tool. With the file "slow" present, ffmpeg reads its input at
    // real-time speed, so a decode lasts as long as the audio.
    const fs::path tools = temp_.path() / "tools";
    fs::create_directories(tools);
    testkit::write_script(tools / "ffmpeg", "echo \"ffmpeg $$\" >> '" + log_.string() + "'\n[ -e '" + slow_.string() +
                                                "' ] && exec /usr/bin/ffmpeg -re \"$@\"\nexec /usr/bin/ffmpeg \"$@\"");
    testkit::write_script(tools / "ffprobe",
                          "echo \"ffprobe $$\" >> '" + log_.string() + "'\nexec /usr/bin/ffprobe \"$@\"");
    options_.home = temp_.path() / "home";
    options_.env["KELVO_FFMPEG"] = (tools / "ffmpeg").string();
    options_.env["KELVO_FFPROBE"] = (tools / "ffprobe").string();
    service_ = std::make_unique<testkit::ServiceProcess>(options_);
    port_ = service_->wait_ready();
  }

  std::string register_media(const fs::path& path) {
    HttpResponse answer = testkit::http_post(port_, "/api/media/register",
                                             json_text(Json{{"path", path.string()}}, JsonStyle::kHttp));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json().value("id", "");
  }

  // 2 GB of zeros named .mp3, made sparse: it costs no disk.
  fs::path make_sparse_zeros() {
    const fs::path zeros = media_ / "zeros.mp3";
    { std::ofstream create(zeros); }
    fs::resize_file(zeros, 2ull << 30);
    return zeros;
  }

  // The tools started so far: name and pid.
  std::vector<std::pair<std::string, int>> starts() {
    std::vector<std::pair<std::string, int>> out;
    std::ifstream log(log_);
    std::string name;
    int pid = 0;
    while (log >> name >> pid) out.emplace_back(name, pid);
    return out;
  }
  std::size_t starts_of(const std::string& name) {
    const auto all = starts();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& s) { return s.first == name; }));
  }
  bool all_tools_ended() {
    for (const auto& [name, pid] : starts()) {
      if (running(pid)) return false;
    }
    return true;
  }
  // Opens a waveform request and returns its socket once both tools run.
  int waveform_request_with_tools_running(const std::string& id) {
    const int fd = testkit::http_connect(port_);
    const std::string request = "GET /api/waveform/" + id + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(eventually([&] { return starts_of("ffmpeg") == 1 && starts_of("ffprobe") == 1; }, 30s));
    return fd;
  }

  testkit::TempDir temp_;
  fs::path media_;
  fs::path log_ = temp_.path() / "starts.log";
  fs::path slow_ = temp_.path() / "slow";
  testkit::ServiceOptions options_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(RunawayToolsTest, ZeroFileWaveformStaysBoundedInMemoryAndTime) {
  const std::string id = register_media(make_sparse_zeros());

  auto answer = std::async(std::launch::async, [&] { return get_within(port_, "/api/waveform/" + id, 120s); });
  // Watch the tools' peak memory, and the memory limit they run under,
  // while they run.
  std::uint64_t peak = 0;
  std::uint64_t largest_limit = 0;
  while (answer.wait_for(50ms) != std::future_status::ready) {
    for (const auto& [name, pid] : starts()) {
      peak = std::max(peak, peak_rss(pid));
      largest_limit = std::max(largest_limit, data_limit(pid));
    }
  }
  const TimedAnswer got = answer.get();
  ASSERT_FALSE(got.hung);
  EXPECT_EQ(got.status, 400);
  EXPECT_EQ(parse_json(got.body), (Json{{"error", "无法读取音频时长，请检查文件是否完整。"}}));
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 600ull << 20) << "a tool grew to " << (peak >> 20) << " MiB";
  EXPECT_GT(largest_limit, 0u);
  EXPECT_LE(largest_limit, 512ull << 20);
  EXPECT_TRUE(eventually([&] { return all_tools_ended(); }, 10s));
}

TEST_F(RunawayToolsTest, ReplacedByDeviceOrFifoAnswersAtOnceWithoutTools) {
  testkit::make_sine(media_ / "song.mp3", 2.0);
  const std::string id = register_media(media_ / "song.mp3");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> replace;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    fs::remove(media_ / "song.mp3");
    c.replace(media_ / "song.mp3");
    // The streaming route's failure for a file it cannot read: no answer.
    const TimedAnswer media = get_within(port_, "/api/media/" + id, 20s);
    EXPECT_FALSE(media.hung) << c.what;
    EXPECT_TRUE(media.closed_without_answer) << c.what;
    // The waveform's: the duration reader's failure.
    const TimedAnswer wave = get_within(port_, "/api/waveform/" + id, 20s);
    EXPECT_FALSE(wave.hung) << c.what;
    EXPECT_EQ(wave.status, 400) << c.what;
    EXPECT_EQ(wave.body, "{\"error\": \"无法读取音频时长，请检查文件是否完整。\"}") << c.what;
  }
  EXPECT_EQ(starts().size(), 0u);
  // The service still serves.
  EXPECT_EQ(testkit::http_get(port_, "/api/status").status, 200);
}

TEST_F(RunawayToolsTest, ConcurrentRequestsShareOneComputation) {
  testkit::make_sine(media_ / "song.mp3", 3.0);
  const std::string id = register_media(media_ / "song.mp3");
  testkit::write_file(slow_, "");  // the decode lasts 3 s: every request below arrives during it
  std::vector<std::future<HttpResponse>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return testkit::http_get(port_, "/api/waveform/" + id); }));
  }
  std::vector<std::string> bodies;
  for (auto& answer : answers) {
    HttpResponse got = answer.get();
    EXPECT_EQ(got.status, 200) << got.body;
    bodies.push_back(got.body);
  }
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), bodies.front()), 4);
  EXPECT_EQ(starts_of("ffmpeg"), 1u);
  EXPECT_EQ(starts_of("ffprobe"), 1u);
}

TEST_F(RunawayToolsTest, ToolsStopWhenTheOnlyClientLeaves) {
  testkit::make_sine(media_ / "long.mp3", 120.0);
  const std::string id = register_media(media_ / "long.mp3");
  testkit::write_file(slow_, "");  // two minutes of decoding
  const int fd = waveform_request_with_tools_running(id);
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return all_tools_ended(); }, 10s));
  EXPECT_FALSE(service_->wait_exit(0ms));

  // A later request computes afresh and gets its answer.
  fs::remove(slow_);
  EXPECT_EQ(testkit::http_get(port_, "/api/waveform/" + id).status, 200);
}

TEST_F(RunawayToolsTest, NoToolOutlivesTheService) {
  // Both tools chew on the zeros for many seconds without writing a byte,
  // so nothing but their parent's end can end them early.
  const fs::path zeros = make_sparse_zeros();
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    fs::remove(log_);
    const std::string id = register_media(zeros);
    const int fd = waveform_request_with_tools_running(id);
    ASSERT_EQ(::kill(service_->pid(), signal), 0);
    EXPECT_TRUE(service_->wait_exit(30s));
    EXPECT_TRUE(eventually([&] { return all_tools_ended(); }, 10s));
    ::close(fd);
    service_ = std::make_unique<testkit::ServiceProcess>(options_);
    port_ = service_->wait_ready();
  }
}

}  // namespace
}  // namespace kelvo
