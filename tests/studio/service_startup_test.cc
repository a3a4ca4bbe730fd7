// The real binary: ready line, configuration failures and helper mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(ServiceStartup, ReadyLineCarriesTheAssignedPortAndIsTheOnlyOutput) {
  testkit::TempDir home;
  testkit::ServiceProcess service({.home = home.path()});
  // wait_ready takes the ready line off stdout and gives back the port it names, so the HTTP
  // request and the later output checks start from a service that is already listening.
  const int port = service.wait_ready();
  ASSERT_GT(port, 0);
  EXPECT_EQ(testkit::http_get(port, "/api/status").status, 200);
  // The service is ended before its output is read to the end. The ready line is already consumed,
  // so one more byte on either stream fails the test.
  service.kill();
  EXPECT_EQ(service.rest_of_stdout(), "");
  EXPECT_EQ(service.stderr_text(), "");
}

TEST(ServiceStartup, HonoursKelvoPort) {
  // Find a free port, release it, and ask the service for it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0 from the zero initialisation, so bind picks a free port and getsockname reads
  // back which one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  const int free_port = ntohs(address.sin_port);
  ::close(probe);

  testkit::TempDir home;
  testkit::ServiceProcess service({.home = home.path(), .env = {{"KELVO_PORT", std::to_string(free_port)}}});
  EXPECT_EQ(service.wait_ready(), free_port);

  // A second service on the same port cannot bind: non-zero exit, no ready line.
  testkit::TempDir home2;
  // The first service is still in scope and holds the port. A separate home leaves the port as the
  // one thing the two share.
  testkit::ServiceProcess second({.home = home2.path(), .env = {{"KELVO_PORT", std::to_string(free_port)}}});
  EXPECT_EQ(second.read_line(10s), "");
  auto status = second.wait_exit(10s);
  // The exit status is optional, so it is asserted before it is dereferenced below.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.stderr_text(), "");
}

TEST(ServiceStartup, BadPortTextEndsWithoutReadyLine) {
  // "-1" and "70000" lie outside the 16-bit port range. "12x" and "1.5" begin with digits, so a
  // parser that stops at the first other character would wrongly accept them.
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
  // The helper switch comes second on purpose: it must be recognised behind another argument.
  testkit::ServiceProcess helper({.home = home.path(), .args = {"--verbose", "--subtitle-overlay-native", "x"}});
  EXPECT_EQ(helper.read_line(10s),
            "{\"event\":\"error\",\"error\":\"\\u6b64\\u7cfb\\u7edf\\u4e0d\\u652f\\u6301 Serato "
            "\\u900f\\u660e\\u5b57\\u5e55\\u53e0\\u52a0\\u3002\"}\n");
  auto status = helper.wait_exit(10s);
  ASSERT_TRUE(status);
  // The helper reports its error in the JSON line and still exits with 0, unlike the port failures
  // above.
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
}

}  // namespace
}  // namespace kelvo
