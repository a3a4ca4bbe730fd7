// The real service when the system refuses it new threads (as a memory or
// process limit does): the request that wanted a thread gets a clear answer
// or waits for a thread of the pool, and the service keeps serving.
//
// The refusal is real: the service runs as an unprivileged user (the
// limit of processes binds no privileged one) whose every process slot is
// taken once the service is ready; threads it runs already go on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/thread_start.h"
#include "support/http_client.h"
#include "support/http_socket.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;

// No other test runs as this user: every process it has is this test's.
constexpr const char* kUnprivileged = "daemon";
// Processes and threads the user may have: the service's, and the threads
// of SlotsTaken up to the limit.
constexpr rlim_t kProcessLimit = 256;
// More than the connection threads the pool keeps, the main thread's among them.
constexpr int kBusyConnections = 24;

// While it lives, a child running as `user` holds every process slot the
// user has left: it starts threads until the system refuses one.
class SlotsTaken {
 public:
  explicit SlotsTaken(const std::string& user) {
    const passwd* account = ::getpwnam(user.c_str());
    int full[2];
    int release[2];
    if (account == nullptr || ::pipe2(full, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(full[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0) ::_exit(126);
      take_every_slot();
      char byte = 0;
      if (::write(full[1], &byte, 1) != 1) ::_exit(1);
      while (::read(release[0], &byte, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(full[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    taken_ = ::read(full[0], &byte, 1) == 1;
    ::close(full[0]);
  }
  ~SlotsTaken() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  SlotsTaken(const SlotsTaken&) = delete;
  SlotsTaken& operator=(const SlotsTaken&) = delete;

  bool taken() const { return taken_; }

 private:
  static void take_every_slot() {
    pthread_attr_t small;
    ::pthread_attr_init(&small);
    ::pthread_attr_setstacksize(&small, 1 << 16);
    pthread_t thread;
    while (::pthread_create(&thread, &small, [](void*) -> void* { for (;;) ::pause(); }, nullptr) == 0) {
    }
  }

  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

class RefusedThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path media = temp_.path() / "media";
    fs::create_directories(media);
    fs::create_directories(temp_.path() / "tmp");
    testkit::make_sine(media / "song.mp3", 2.0);
    testkit::give_to_user(kUnprivileged, temp_.path());
    // Inherited by the service and SlotsTaken; this process, root, is not bound by it.
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &own_limit_), 0);
    const rlimit lowered{kProcessLimit, own_limit_.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &lowered), 0);
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{
        .home = temp_.path() / "home", .env = {{"TMPDIR", (temp_.path() / "tmp").string()}}, .user = kUnprivileged});
    port_ = service_->wait_ready();
    const testkit::HttpResponse registered = testkit::http_post(
        port_, "/api/media/register", json_text(Json{{"path", (media / "song.mp3").string()}}, JsonStyle::kHttp));
    ASSERT_EQ(registered.status, 200) << registered.body;
    media_id_ = registered.json().value("id", "");
  }

  void TearDown() override { ::setrlimit(RLIMIT_NPROC, &own_limit_); }

  void expect_serving() {
    EXPECT_EQ(http_get(port_, "/api/status").status, 200);
    EXPECT_FALSE(service_->wait_exit(std::chrono::milliseconds(0))) << service_->stderr_text();
  }

  testkit::TempDir temp_;
  rlimit own_limit_{};
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
  std::string media_id_;
};

TEST_F(RefusedThreads, AWaveformIsRefusedClearlyUntilThreadsComeBack) {
  {
    const SlotsTaken taken(kUnprivileged);
    ASSERT_TRUE(taken.taken());
    const testkit::HttpResponse refused = http_get(port_, "/api/waveform/" + media_id_);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.json().value("error", ""), ThreadRefused().what());
    expect_serving();
  }
  // A computation runs again. Its answer is the waveform, or the media
  // tools' own failure where this user cannot run them (a system whose
  // /etc only root may read).
  const testkit::HttpResponse wave = http_get(port_, "/api/waveform/" + media_id_);
  EXPECT_TRUE(wave.status == 200 || wave.status == 400) << wave.status << " " << wave.body;
  EXPECT_NE(wave.json().value("error", ""), ThreadRefused().what());
}

TEST_F(RefusedThreads, ConnectionsBeyondTheThreadsWaitForOneToBeFree) {
  const SlotsTaken taken(kUnprivileged);
  ASSERT_TRUE(taken.taken());
  // Every kept thread takes one of these and waits for the rest of its
  // head; the last of them cannot start another.
  std::vector<int> busy;
  for (int i = 0; i < kBusyConnections; ++i) {
    busy.push_back(testkit::http_connect(port_));
    testkit::send_all(busy.back(), "GET /api/status HTTP/1.0\r\n");
  }
  const int waiting = testkit::http_connect(port_);
  testkit::send_all(waiting, "GET /api/status HTTP/1.0\r\n\r\n");
  testkit::finish_sending(waiting);

  for (int socket : busy) {
    testkit::send_all(socket, "\r\n");
    testkit::finish_sending(socket);
  }
  for (int socket : busy) {
    EXPECT_TRUE(testkit::receive_until_closed(socket).starts_with("HTTP/1.0 200 OK\r\n"));
    testkit::close_connection(socket);
  }
  EXPECT_TRUE(testkit::receive_until_closed(waiting).starts_with("HTTP/1.0 200 OK\r\n"));
  testkit::close_connection(waiting);
  expect_serving();
}

}  // namespace
}  // namespace kelvo
