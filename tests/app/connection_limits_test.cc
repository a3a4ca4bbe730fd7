// Connections that send nothing, send slowly or stop half-way never keep
// the service from answering a fresh request, and the threads they took
// go back to the idle pool when they end.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/http_socket.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond the server's read time limits: reaching it means a hang.
constexpr auto kHangBound = std::chrono::seconds(60);

const char* const kStatusBody =
    R"({"asr_available": true, "model": "云端识别", "model_cached": false, "local_only": false})";

struct Socket {
  int fd;
  explicit Socket(int fd) : fd(fd) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Lets this process hold `count` sockets (the hard limit permitting).
void allow_open_files(rlim_t count) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur >= count) return;
  ASSERT_GE(files.rlim_max, count) << "the hard open-file limit is too low for this test";
  files.rlim_cur = count;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
}

// The service's connection threads (named "http-connection"). Other
// threads start on their own schedule (the audio scan's just after the
// ready line) and are not counted.
std::size_t connection_thread_count(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task/";
  std::size_t count = 0;
  DIR* tasks = ::opendir(folder.c_str());
  if (tasks == nullptr) return 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(folder + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    count += name == "http-connection";
  }
  ::closedir(tasks);
  return count;
}

// Checks `condition` until it holds or kHangBound has passed.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kHangBound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Everything the server sends until it closes the connection; nullopt when
// it has not closed it within kHangBound.
std::optional<std::string> read_until_closed(int fd) {
  const auto deadline = Clock::now() + kHangBound;
  std::string received;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

void expect_status_answers(int port) {
  auto status = testkit::http_get(port, "/api/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, kStatusBody);
}

// Bytes not yet read by the service on each of its connections, by the
// client's port, from the kernel's table of TCP sockets.
std::map<int, unsigned long> unread_by_service(int service_port) {
  std::map<int, unsigned long> unread;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "01" || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != service_port) continue;
    unread[std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16)] =
        std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return unread;
}

int local_port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

class ConnectionLimits : public ::testing::Test {
 protected:
  void start_service() {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = dir_.path() / "home"});
    port_ = service_->wait_ready();
  }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(ConnectionLimits, IdleAndSlowClientsLeaveStatusAnsweringAndTheirThreadsGoIdle) {
  allow_open_files(8192);
  start_service();
  const std::size_t idle_threads = connection_thread_count(service_->pid());
  ASSERT_GT(idle_threads, 0u);
  expect_status_answers(port_);

  // Clients that send nothing, and more that start a head and never end it.
  std::vector<Socket> idle;
  for (int i = 0; i < 2000; ++i) idle.emplace_back(testkit::http_connect(port_));
  for (int i = 0; i < 1500; ++i) {
    idle.emplace_back(testkit::http_connect(port_));
    send_text(idle.back().fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  for (int i = 0; i < 3; ++i) expect_status_answers(port_);
  for (int i = 0; i < 1000; ++i) idle.emplace_back(testkit::http_connect(port_));
  expect_status_answers(port_);

  idle.clear();
  std::size_t now = 0;
  EXPECT_TRUE(eventually([&] { return (now = connection_thread_count(service_->pid())) == idle_threads; }))
      << now << " connection threads, " << idle_threads << " when idle";
  expect_status_answers(port_);
}

// Many systems start programs with a soft limit of 256 or 1024 open files.
TEST_F(ConnectionLimits, LowSoftOpenFileLimitIsRaisedToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_max, rlim_t{512}) << "the hard open-file limit is too low for this test";
  rlimit low = own;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  start_service();  // inherits the low soft limit
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  allow_open_files(1024);

  std::ifstream limits("/proc/" + std::to_string(service_->pid()) + "/limits");
  std::string line;
  std::string files_line;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) files_line = line;
  }
  std::istringstream words(files_line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, hard) << files_line;

  std::vector<Socket> idle;
  for (int i = 0; i < 300; ++i) idle.emplace_back(testkit::http_connect(port_));
  expect_status_answers(port_);
}

// Connections past their heads cannot be ended to make room: beyond the
// bound a new connection is closed at once instead of failing later.
TEST_F(ConnectionLimits, BeyondTheBoundOfBusyConnectionsNewOnesCloseAtOnce) {
  constexpr std::size_t kTries = 5000;
  constexpr std::size_t kBatch = 128;
  allow_open_files(kTries + 1024);
  start_service();
  std::vector<Socket> busy;
  std::size_t closed = 0;
  while (closed == 0 && busy.size() < kTries) {
    std::vector<Socket> batch;
    for (std::size_t i = 0; i < kBatch; ++i) {
      batch.emplace_back(testkit::http_connect(port_));
      send_text(batch.back().fd, "POST /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n");
    }
    // Each one is either closed by the service, or has its head read while
    // the service waits for the body.
    ASSERT_TRUE(eventually([&] {
      std::map<int, unsigned long> unread = unread_by_service(port_);
      for (auto next = batch.begin(); next != batch.end();) {
        pollfd entry{next->fd, POLLIN, 0};
        auto found = unread.find(local_port_of(next->fd));
        if (::poll(&entry, 1, 0) > 0) {
          ++closed;
          next = batch.erase(next);
        } else if (found != unread.end() && found->second == 0) {
          busy.push_back(std::move(*next));
          next = batch.erase(next);
        } else {
          ++next;
        }
      }
      return batch.empty();
    })) << busy.size() << " connections";
  }
  ASSERT_GT(closed, 0u) << busy.size() << " busy connections were all held";
  EXPECT_GE(busy.size(), 16u);
  EXPECT_TRUE(testkit::http_get(port_, "/api/status").closed_without_answer);

  // One busy connection ends: its place serves a fresh request.
  busy.pop_back();
  EXPECT_TRUE(eventually([&] { return testkit::http_get(port_, "/api/status").status == 200; }));
}

TEST_F(ConnectionLimits, HalfSentHeadsAndShortBodiesAreClosedByTheServer) {
  start_service();
  Socket half_head(testkit::http_connect(port_));
  send_text(half_head.fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  Socket short_body(testkit::http_connect(port_));
  send_text(short_body.fd, "POST /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"project\"");
  Socket nothing(testkit::http_connect(port_));

  // A head that grows by one byte every 200 ms never ends: time between
  // bytes is not what ends it, the time of the whole head is.
  Socket trickle(testkit::http_connect(port_));
  std::atomic<bool> trickle_closed = false;
  std::thread trickler([&] {
    send_text(trickle.fd, "GET /api/status HTTP/1.1\r\nX-Trickle: ");
    const auto deadline = Clock::now() + kHangBound;
    while (Clock::now() < deadline) {
      if (::send(trickle.fd, "a", 1, MSG_NOSIGNAL) != 1) {
        trickle_closed = true;
        return;
      }
      pollfd entry{trickle.fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) > 0) {
        trickle_closed = true;
        return;
      }
    }
  });

  EXPECT_EQ(read_until_closed(half_head.fd), "");
  std::optional<std::string> refused = read_until_closed(short_body.fd);
  ASSERT_TRUE(refused.has_value());
  if (!refused->empty()) {
    EXPECT_TRUE(refused->starts_with("HTTP/1.0 400 ")) << *refused;
  }
  EXPECT_EQ(read_until_closed(nothing.fd), "");
  trickler.join();
  EXPECT_TRUE(trickle_closed);
  expect_status_answers(port_);
}

// Bytes of a connection's request the service has taken out of its socket:
// those its side acknowledged (less the opening of the connection, which
// counts as one) less those still queued there.
// Looked at in this order, bytes that arrive meanwhile make it smaller,
// never larger.
long long read_by_service(int service_port, int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  const auto acknowledged = static_cast<long long>(info.tcpi_bytes_acked) - 1;
  return acknowledged - static_cast<long long>(unread_by_service(service_port)[local_port_of(fd)]);
}

// Two bodies too large to be held together: the second is not read until
// the first has been worked through, and both are saved.
TEST_F(ConnectionLimits, ALargeBodyWaitsUntilTheOneBeforeItIsDone) {
  constexpr std::size_t kLyricsBytes = std::size_t{50} << 20;
  // The service reads a head in pieces of this size: the first holds the
  // head and the start of the body.
  constexpr long long kFirstRead = 8192;
  // Looks in a row at a second body that has stopped being read before
  // taking it for waiting: a service that went on reading it would show.
  constexpr int kLooksWhileWaiting = 50;
  start_service();
  const std::string body = R"({"project": {"lyrics": ")" + std::string(kLyricsBytes, 'a') + "\"}}";
  const std::string request = "POST /api/state HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  Socket first(testkit::http_connect(port_));
  // Taken whole only once the service reads the body: its room is held.
  testkit::send_all(first.fd, request.substr(0, request.size() / 2));

  // The second request goes out until the service has read its head and
  // the connection takes no more (or the service has read its body).
  Socket second(testkit::http_connect(port_));
  std::size_t sent = 0;
  const auto send_what_fits = [&] {
    for (;;) {
      const ssize_t taken =
          ::send(second.fd, request.data() + sent, request.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (taken <= 0) return;
      sent += static_cast<std::size_t>(taken);
    }
  };
  const auto answered = [](int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  };
  long long read = 0;
  int looks = 0;
  ASSERT_TRUE(eventually([&] {
    send_what_fits();
    read = read_by_service(port_, second.fd);
    if (read > kFirstRead || answered(second.fd)) return true;
    looks = read > 0 && sent < request.size() ? looks + 1 : 0;
    return looks == kLooksWhileWaiting;
  }));
  EXPECT_LE(read, kFirstRead) << "the second body was read while the first held the room";
  EXPECT_FALSE(answered(second.fd));

  testkit::send_all(first.fd, request.substr(request.size() / 2));
  testkit::finish_sending(first.fd);
  const std::string saved = "HTTP/1.0 200 OK\r\n";
  EXPECT_TRUE(read_until_closed(first.fd).value_or("").starts_with(saved));
  testkit::send_all(second.fd, request.substr(sent));
  testkit::finish_sending(second.fd);
  EXPECT_TRUE(read_until_closed(second.fd).value_or("").starts_with(saved));
}

}  // namespace
}  // namespace kelvo
