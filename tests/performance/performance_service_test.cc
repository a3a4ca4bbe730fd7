// GET and POST /api/performance against the real service binary, with a
// stand-in nvidia-smi first on PATH where the test needs cards.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo::performance {
namespace {

namespace fs = std::filesystem;
using testkit::data_dir_for;
using testkit::http_get;
using testkit::http_post;
using testkit::HttpResponse;
using testkit::read_file;
using testkit::ServiceOptions;
using testkit::ServiceProcess;
using testkit::TempDir;
using testkit::write_file;

constexpr const char* kBadChoice = "请选择有效的性能模式或计算设备。";

// A folder holding an executable "nvidia-smi" that runs `body` when called
// with exactly the inventory's two arguments, and fails otherwise.
fs::path stand_in_nvidia_smi(const fs::path& folder, const std::string& body) {
  fs::create_directories(folder);
  const fs::path tool = folder / "nvidia-smi";
  // The check of the arguments ends the script with status 1 before the body runs, so a service
  // that calls the tool differently does not get the body's rows.
  write_file(tool,
             "#!/bin/sh\n"
             "[ $# -eq 2 ] && [ \"$1\" = --query-gpu=name,memory.total,driver_version,memory.free ] && "
             "[ \"$2\" = --format=csv,noheader,nounits ] || exit 1\n" +
                 body);
  fs::permissions(tool, fs::perms::owner_all);
  return folder;
}

std::string path_with(const fs::path& folder) {
  const char* path = std::getenv("PATH");
  return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// A PATH on which no nvidia-smi can be found, so that results do not depend
// on the machine's cards.
std::string path_without_nvidia(const fs::path& empty_folder) {
  fs::create_directories(empty_folder);
  return empty_folder.string() + ":/usr/bin:/bin";
}

Json get_view(int port) {
  HttpResponse response = http_get(port, "/api/performance");
  EXPECT_EQ(response.status, 200);
  return response.json();
}

HttpResponse post(int port, const std::string& body) { return http_post(port, "/api/performance", body); }

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Each test gets its own temporary home, since the framework builds a new fixture object per test.
// options() and data_dir() start from the same home folder, so the tests look at the files that
// the service reads and writes. A second process started with options() in one test finds what the
// first one stored.
class PerformanceService : public ::testing::Test {
 protected:
  ServiceOptions options() {
    ServiceOptions options;
    options.home = temp_.path() / "home";
    options.env["PATH"] = path_without_nvidia(temp_.path() / "no-tools");
    return options;
  }
  fs::path data_dir() { return data_dir_for(temp_.path() / "home"); }
  fs::path settings_file() { return data_dir() / "performance-v1.json"; }

  TempDir temp_;
};

TEST_F(PerformanceService, FirstStartShowsDefaultsAndWritesNothing) {
  ServiceProcess service(options());
  const int port = service.wait_ready();
  Json view = get_view(port);
  EXPECT_EQ(view["settings"], (Json{{"profile", "auto"}, {"device", "auto"}}));
  EXPECT_EQ(view["generation"], 0);
  EXPECT_EQ(view["plan"], (Json{{"prefetch", false}}));
  EXPECT_EQ(view["restartPending"], false);
  EXPECT_EQ(view["runtime"]["message"], "识别由云端服务处理，本机负责音频准备与播放。");
  const Json& hardware = view["hardware"];
  EXPECT_FALSE(hardware["cpuName"].get<std::string>().empty());
  EXPECT_GE(hardware["logicalCores"].get<int>(), hardware["physicalCores"].get<int>());
  EXPECT_EQ(hardware["nvidiaGpus"], Json::array());
  EXPECT_EQ(hardware["gpus"], Json::array());
  EXPECT_EQ(hardware["gpuLabel"], "未检测到可用于 CUDA 的 NVIDIA 显卡");
  EXPECT_TRUE(hardware["memoryGB"].is_number_float());
  // Start-up and a GET must not create the settings file; only a change does.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(PerformanceService, ProfileChangesArePersistedOnlyWhenTheyChangeSomething) {
  {
    // This process object is destroyed at the end of the block, before a second one is started on
    // the same home folder.
    ServiceProcess service(options());
    const int port = service.wait_ready();
    HttpResponse changed = post(port, R"({"profile":"playback","unknown":true})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["settings"]["profile"], "playback");
    EXPECT_EQ(changed.json()["generation"], 1);
    EXPECT_EQ(read_file(settings_file()), R"({"version":1,"profile":"playback","device":"auto","generation":1})");

    // The same profile again, and an empty object: nothing is written.
    fs::remove(settings_file());
    for (const char* body : {R"({"profile":"playback"})", "{}"}) {
      HttpResponse same = post(port, body);
      EXPECT_EQ(same.status, 200) << body;
      EXPECT_EQ(same.json()["generation"], 1) << body;
    }
    EXPECT_FALSE(fs::exists(settings_file()));

    HttpResponse device = post(port, R"({"device":"cpu"})");
    EXPECT_EQ(device.json()["generation"], 2);
    // The file was gone, so the profile in it comes from the service's memory: a write stores all
    // settings, not just the changed one.
    EXPECT_EQ(read_file(settings_file()), R"({"version":1,"profile":"playback","device":"cpu","generation":2})");
  }
  // A new start reads the stored choice back.
  ServiceProcess again(options());
  Json view = get_view(again.wait_ready());
  EXPECT_EQ(view["settings"], (Json{{"profile", "playback"}, {"device", "cpu"}}));
  EXPECT_EQ(view["generation"], 2);
}

TEST_F(PerformanceService, RefusedBodiesAnswer400AndChangeNothing) {
  ServiceProcess service(options());
  const int port = service.wait_ready();
  // Moves away from the defaults first, so that both a change and a reset would show up below.
  ASSERT_EQ(post(port, R"({"profile":"analysis"})").status, 200);
  const std::string stored = read_file(settings_file());

  struct Case {
    const char* body;
    const char* message;
  };
  // In the second case the profile is valid, but the bad device refuses the whole body.
  const Case cases[] = {
      {R"({"device":"gpu"})", kBadChoice},
      {R"({"profile":"playback","device":"gpu"})", kBadChoice},
      {R"({"profile":1})", kBadChoice},
      {R"(["playback"])", "性能设置必须是对象。"},
      {R"("playback")", "性能设置必须是对象。"},
  };
  for (const Case& c : cases) {
    HttpResponse refused = post(port, c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_EQ(refused.json(), (Json{{"error", c.message}})) << c.body;
  }
  Json view = get_view(port);
  EXPECT_EQ(view["settings"], (Json{{"profile", "analysis"}, {"device", "auto"}}));
  EXPECT_EQ(view["generation"], 1);
  EXPECT_EQ(read_file(settings_file()), stored);
}

TEST_F(PerformanceService, ADamagedSettingsFileIsReadFieldByField) {
  // Put in place before the process starts, so that start-up finds it. The unknown profile becomes
  // auto and 2.0 is no integer, so the generation is 0, while the valid device survives.
  write_file(settings_file(), R"({"version":1,"profile":"fast","device":"cpu","generation":2.0})");
  ServiceProcess service(options());
  Json view = get_view(service.wait_ready());
  EXPECT_EQ(view["settings"], (Json{{"profile", "auto"}, {"device", "cpu"}}));
  EXPECT_EQ(view["generation"], 0);
}

TEST_F(PerformanceService, FailedWriteAnswers400WithTheSystemTextAndKeepsTheOldSettings) {
  // Written by the test itself before the limit applies, so this file may be longer than 16 bytes.
  write_file(settings_file(), R"({"version":1,"profile":"playback","device":"auto","generation":3})");
  // Files the service writes may not grow past 16 bytes: the settings write
  // fails half-way with EFBIG. SIGXFSZ is ignored so that the write fails
  // instead of ending the process; both settings pass to the child only.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered; the hard one stays, which allows the test to raise it again
  // without privileges.
  rlimit small = saved;
  small.rlim_cur = 16;
  // Ignored before the limit is lowered, as this process is under the limit too until it is
  // restored. An ignored signal stays ignored across exec, so the service inherits it.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Must sit between the two changes of the limit, because the child takes over the limits in
  // force when it is started.
  ServiceProcess service(options());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);
  const int port = service.wait_ready();

  HttpResponse failed = post(port, R"({"profile":"analysis"})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json(), (Json{{"error", "File too large"}}));
  Json view = get_view(port);
  EXPECT_EQ(view["settings"]["profile"], "playback");
  EXPECT_EQ(view["generation"], 3);
  // The old file is still whole, because a failed write must not touch it before the new text is
  // complete.
  EXPECT_EQ(read_file(settings_file()), R"({"version":1,"profile":"playback","device":"auto","generation":3})");
  EXPECT_EQ(entries_in(data_dir()), 1u) << "a temporary file was left behind";
}

TEST_F(PerformanceService, UnwritableDataDirectoryAnswers400) {
  fs::create_directories(data_dir());
  ServiceOptions unprivileged = options();
  // Permission bits do not hold root back, so a test run as root starts the service as another
  // user and hands the folder over to it.
  if (::geteuid() == 0) {
    unprivileged.user = "nobody";
    testkit::give_to_user("nobody", temp_.path());
  }
  ServiceProcess service(unprivileged);
  const int port = service.wait_ready();
  // Taken away only after start-up, which writes a file of its own here. Without the write bit no
  // new file can be created in the folder.
  fs::permissions(data_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  HttpResponse failed = post(port, R"({"profile":"analysis"})");
  // Given back before the checks, so the folder can be cleaned up whatever they find.
  fs::permissions(data_dir(), fs::perms::owner_all);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json(), (Json{{"error", "Permission denied"}}));
  EXPECT_EQ(get_view(port)["generation"], 0);
  // Only the library file that start-up wrote: no settings, no temporary.
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(entries_in(data_dir()), 1u);
}

TEST_F(PerformanceService, ListsTheCardsThatNvidiaSmiReports) {
  std::string rows = "cat <<'EOF'\n";
  rows += "NVIDIA GeForce RTX 3060, 12288, 546.33, 11900\n";
  rows += "\"Tesla T4, PCIe\", [N/A], 535.54, [N/A]\n";
  // Adds 15 rows to the two above, 17 in all, one more than the service lists.
  for (int i = 2; i < 17; ++i) rows += "GPU " + std::to_string(i) + ", 1024, 550.00, 512\n";
  rows += "EOF\n";
  ServiceOptions with_tool = options();
  with_tool.env["PATH"] = path_with(stand_in_nvidia_smi(temp_.path() / "tools", rows));
  ServiceProcess service(with_tool);
  Json hardware = get_view(service.wait_ready())["hardware"];

  ASSERT_EQ(hardware["nvidiaGpus"].size(), 16u);
  ASSERT_EQ(hardware["gpus"].size(), 16u);
  EXPECT_EQ(hardware["nvidiaGpus"][0], (Json{{"name", "NVIDIA GeForce RTX 3060"},
                                             {"memoryBytes", 12884901888},
                                             {"driverVersion", "546.33"},
                                             {"freeMemoryBytes", 12478054400}}));
  // 12288 MiB divided by 1024; the card without a size gets 0.0 here and null in memoryBytes.
  EXPECT_EQ(hardware["gpus"][0]["memoryGB"], 12.0);
  EXPECT_EQ(hardware["nvidiaGpus"][1]["name"], "Tesla T4, PCIe");
  EXPECT_TRUE(hardware["nvidiaGpus"][1]["memoryBytes"].is_null());
  EXPECT_TRUE(hardware["nvidiaGpus"][1]["freeMemoryBytes"].is_null());
  EXPECT_EQ(hardware["gpus"][1]["memoryGB"], 0.0);
  EXPECT_EQ(hardware["nvidiaGpus"][15]["name"], "GPU 15");
  std::string label = "NVIDIA GeForce RTX 3060 / Tesla T4, PCIe";
  for (int i = 2; i < 16; ++i) label += " / GPU " + std::to_string(i);
  EXPECT_EQ(hardware["gpuLabel"], label);
}

TEST_F(PerformanceService, AHangingNvidiaSmiIsKilledAndStartUpGoesOn) {
  ServiceOptions with_tool = options();
  // The script prints a valid row and then hangs. exec puts sleep in the place of the shell, so
  // ending the started process also ends sleep instead of leaving it behind.
  with_tool.env["PATH"] = path_with(
      stand_in_nvidia_smi(temp_.path() / "tools", "echo 'Card, 1024, 1.0, 1'\nexec sleep 60\n"));
  const auto start = std::chrono::steady_clock::now();
  ServiceProcess service(with_tool);
  // The wait may last longer than the 10 seconds allowed below, so a slow start-up can still be
  // reported by that check. The tool sleeps for 60 seconds, so waiting for it to finish would
  // exceed both.
  const int port = service.wait_ready(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The row printed before the hang does not count: an unfinished run gives no cards.
  EXPECT_EQ(get_view(port)["hardware"]["nvidiaGpus"], Json::array());
}

}  // namespace
}  // namespace kelvo::performance
