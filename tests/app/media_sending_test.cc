// The file's bytes as the system copies them to the socket: exact at any
// offset, and an answer that ends when the file shrinks under it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "common/json_text.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::HttpResponse;

constexpr std::size_t kMiB = 1 << 20;

// Bytes that differ at every offset, so a copy from the wrong place shows.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

class MediaSendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = fs::canonical(temp_.path()) / "media";
    fs::create_directories(media_);
    testkit::ServiceOptions options;
    options.home = temp_.path() / "home";
    service_ = std::make_unique<testkit::ServiceProcess>(options);
    port_ = service_->wait_ready();
  }

  std::string registered_id(const fs::path& path) {
    HttpResponse answer = testkit::http_post(port_, "/api/media/register",
                                             json_text(Json{{"path", path.string()}}, JsonStyle::kHttp),
                                             {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json().value("id", "");
  }

  testkit::TempDir temp_;
  fs::path media_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(MediaSendingTest, RangesAreByteExactAtAnyOffset) {
  const std::string content = noise(40 * kMiB + 4321, 18);
  const fs::path file = media_ / "long.mp4";
  testkit::write_file(file, content);
  const std::string id = registered_id(file);
  struct Case {
    std::string range;  // empty: no Range header
    std::size_t start;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0, content.size()},
      {"bytes=13000037-", 13000037, content.size() - 13000037},
      {"bytes=7340033-24117279", 7340033, 24117279 - 7340033 + 1},  // 16 MiB in the middle
      {"bytes=41947000-41947000", 41947000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    HttpResponse answer = c.range.empty() ? http_get(port_, "/api/media/" + id)
                                          : http_get(port_, "/api/media/" + id, {{"Range", c.range}});
    EXPECT_EQ(answer.status, c.range.empty() ? 200 : 206);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.length));
    ASSERT_EQ(answer.body.size(), c.length);
    EXPECT_TRUE(answer.body == content.substr(c.start, c.length)) << "bytes differ from the file";
  }
}

TEST_F(MediaSendingTest, FileShrinkingMidStreamEndsTheAnswerAtItsNewEnd) {
  const std::string content = noise(64 * kMiB, 7);
  const fs::path file = media_ / "shrinking.wav";
  testkit::write_file(file, content);
  const std::string id = registered_id(file);

  const int fd = testkit::http_connect(port_);
  // A bound on every wait, so a server that never ends the answer fails
  // the test instead of hanging it.
  timeval bound{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string request = "GET /api/media/" + id + " HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Take the first MiB; the rest waits in the socket buffers (a few MiB at
  // most) and in the file while it shrinks to half.
  std::string received;
  std::string chunk(256 * 1024, '\0');
  while (received.size() < kMiB) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    ASSERT_GT(got, 0);
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  fs::resize_file(file, 32 * kMiB);
  for (;;) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    ASSERT_GE(got, 0) << "the answer did not end";
    if (got == 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);

  const std::size_t body_start = received.find("\r\n\r\n") + 4;
  ASSERT_NE(body_start, std::string::npos + 4);
  EXPECT_NE(received.find("Content-Length: " + std::to_string(content.size())), std::string::npos);
  const std::string body = received.substr(body_start);
  ASSERT_EQ(body.size(), 32 * kMiB);
  EXPECT_TRUE(body == content.substr(0, 32 * kMiB)) << "bytes differ from the file";
  // The service goes on serving.
  EXPECT_EQ(http_get(port_, "/api/media/" + id, {{"Range", "bytes=33554431-"}}).body, content.substr(32 * kMiB - 1, 1));
}

}  // namespace
}  // namespace kelvo
