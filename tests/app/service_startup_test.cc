// The real binary: ready line, configuration failures and helper mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/process.h"
#include "common/scratch_folder.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(ServiceStartup, ReadyLineCarriesTheAssignedPortAndIsTheOnlyOutput) {
  testkit::TempDir home;
  testkit::ServiceProcess service({.home = home.path()});
  const int port = service.wait_ready();
  ASSERT_GT(port, 0);
  EXPECT_EQ(testkit::http_get(port, "/api/status").status, 200);
  service.kill();
  EXPECT_EQ(service.rest_of_stdout(), "");
  EXPECT_EQ(service.stderr_text(), "");
}

// A service killed outright leaves its scratch folders in the temporary
// folder: the next start removes those of ended processes, by the pid and
// start time in their names, and nothing else.
TEST(ServiceStartup, RemovesTheScratchFoldersOfEndedProcesses) {
  namespace fs = std::filesystem;
  // A folder of this (running) test process, named as the service names
  // its own; "kelvo-tool-<pid>-<start>-XXXXXX".
  const ScratchFolder running(kToolScratch);
  const std::string name = running.path().filename().string();
  const std::size_t pid_end = name.find('-', 11);
  const std::size_t start_end = name.find('-', pid_end + 1);
  const std::string pid = name.substr(11, pid_end - 11);
  const std::string start = name.substr(pid_end + 1, start_end - pid_end - 1);
  ProcessOptions child_options;
  child_options.argv = {"true"};
  ChildProcess child(child_options);
  ASSERT_EQ(child.wait(), 0);
  const std::string ended = std::to_string(child.pid());

  const fs::path temporary = running.path().parent_path();
  testkit::TempDir outside;
  testkit::write_file(outside.path() / "kept.txt", "kept");
  const struct {
    std::string name;
    bool link;      // a link to `outside` instead of a folder
    bool removed;
  } cases[] = {
      {"kelvo-tool-" + pid + "-" + std::to_string(std::stoull(start) + 1) + "-Reused", false, true},
      {"kelvo-repair-" + ended + "-" + start + "-Ended1", false, true},
      {"kelvo-chunk-" + ended + "-" + start + "-Ended2", false, true},
      {"kelvo-tool-" + ended + "-" + start + "-Linked", true, false},
      {"kelvo-test-" + ended + "-" + start + "-NotOur", false, false},
      {"kelvo-tool-" + ended + "-" + start + "-Short", false, false},
      {"other-tool-" + ended + "-" + start + "-Other1", false, false},
  };
  for (const auto& c : cases) {
    if (c.link) {
      fs::create_directory_symlink(outside.path(), temporary / c.name);
    } else {
      testkit::write_file(temporary / c.name / "input.mp3", "bytes");
      // What a removal must not follow.
      fs::create_directory_symlink(outside.path(), temporary / c.name / "elsewhere");
    }
  }

  testkit::TempDir home;
  testkit::ServiceProcess service({.home = home.path(), .env = {{"TMPDIR", temporary.string()}}});
  ASSERT_GT(service.wait_ready(), 0);
  EXPECT_TRUE(fs::is_directory(running.path()));
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(temporary / c.name)), c.removed) << c.name;
    std::error_code ignored;
    fs::remove_all(temporary / c.name, ignored);
  }
  EXPECT_EQ(testkit::read_file(outside.path() / "kept.txt"), "kept");
}

// A port on 127.0.0.1 that was free a moment ago.
int port_free_a_moment_ago() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST(ServiceStartup, HonoursKelvoPort) {
  // The service must bind the port itself, so the port is released before
  // it starts; when another program takes it meanwhile, the service ends
  // without a ready line and the next free port is tried.
  testkit::TempDir home;
  std::unique_ptr<testkit::ServiceProcess> service;
  int port = 0;
  for (int attempt = 0; attempt < 5 && !service; ++attempt) {
    port = port_free_a_moment_ago();
    service = std::make_unique<testkit::ServiceProcess>(
        testkit::ServiceOptions{.home = home.path(), .env = {{"KELVO_PORT", std::to_string(port)}}});
    const std::string line = service->read_line();
    if (line.empty()) {
      service.reset();
      continue;
    }
    EXPECT_EQ(line, "KELVO_READY " + std::to_string(port) + "\n");
  }
  ASSERT_TRUE(service) << "no attempt got its port";

  // A second service on the same port cannot bind: non-zero exit, no ready line.
  testkit::TempDir home2;
  testkit::ServiceProcess second({.home = home2.path(), .env = {{"KELVO_PORT", std::to_string(port)}}});
  EXPECT_EQ(second.read_line(10s), "");
  auto status = second.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.stderr_text(), "");
}

TEST(ServiceStartup, BadPortTextEndsWithoutReadyLine) {
  for (const char* text : {"abc", "12x", "", "-1", "70000", "1.5"}) {
    testkit::TempDir home;
    testkit::ServiceProcess service({.home = home.path(), .env = {{"KELVO_PORT", text}}});
    EXPECT_EQ(service.read_line(10s), "") << text;
    auto status = service.wait_exit(10s);
    ASSERT_TRUE(status) << text;
    EXPECT_NE(*status, 0) << text;
    EXPECT_NE(service.stderr_text(), "") << text;
  }
}

TEST(ServiceStartup, HelperSwitchRunsOnlyTheHelper) {
  testkit::TempDir home;
  testkit::ServiceProcess helper({.home = home.path(), .args = {"--verbose", "--subtitle-overlay-native", "x"}});
  EXPECT_EQ(helper.read_line(10s),
            "{\"event\":\"error\",\"error\":\"\\u6b64\\u7cfb\\u7edf\\u4e0d\\u652f\\u6301 Serato "
            "\\u900f\\u660e\\u5b57\\u5e55\\u53e0\\u52a0\\u3002\"}\n");
  auto status = helper.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
}

// The process that reads the helper's lines may be gone before the helper
// writes one: the helper still ends with status 0, not by SIGPIPE.
TEST(ServiceStartup, HelperWhoseReaderIsGoneEndsWithStatusZero) {
  testkit::TempDir folder;
  const std::filesystem::path requests = folder.path() / "requests";
  testkit::write_file(requests, "{\"requestId\":1,\"action\":\"sources\"}\n");
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);
  // The pipe reaches the child as its passed descriptor; the shell makes it
  // the helper's standard output.
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" --subtitle-overlay-native >&3", KELVO_BINARY};
  options.in = {StreamMode::kFile, requests};
  options.out = {StreamMode::kNull, {}};
  options.pass_fd = output[1];
  ChildProcess helper(options);
  ::close(output[1]);
  EXPECT_EQ(helper.wait_for(30s), 0);
}

}  // namespace
}  // namespace kelvo
