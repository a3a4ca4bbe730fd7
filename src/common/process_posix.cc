#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "common/process.h"
#include "common/thread_start.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors are lifted to this number or above before they are moved to
// 0-3, so that no source is overwritten by another one's move.
constexpr int kLiftedDescriptors = 10;

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// A descriptor closed when it goes out of scope.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

OwnedFd open_or_throw(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) throw SpawnError(std::string(path) + ": " + std::strerror(errno));
  return OwnedFd(fd);
}

// The descriptor the child gets as `target`, opened here in the parent
// (never in the child, which may only make plain system calls); -1 keeps
// the parent's own.
OwnedFd stream_source(const StreamSpec& stream, bool for_reading) {
  switch (stream.mode) {
    case StreamMode::kInherit:
    case StreamMode::kPipe:
    case StreamMode::kCapture:
      return OwnedFd();
    case StreamMode::kNull:
      return open_or_throw("/dev/null", for_reading ? O_RDONLY : O_WRONLY);
    case StreamMode::kFile:
      return open_or_throw(stream.file.c_str(), for_reading ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC));
  }
  return OwnedFd();
}

// Everything the child needs, prepared before the fork: between fork and
// exec the child runs only async-signal-safe system calls on this data.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  int sources[4] = {-1, -1, -1, -1};  // become descriptors 0-3; -1 leaves one as it is
  int report_fd = -1;                 // exec failure: errno is written here
  pid_t parent = -1;
  std::optional<rlim_t> memory_bytes;
};

[[noreturn]] void fail_in_child(int report_fd) {
  const int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void become_child(const ChildPlan& plan) {
  // Killed when the spawning thread ends, which happens only with the
  // process. A parent that ended before this call has re-parented us
  // already: then nobody would send the signal, so leave at once.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report_fd);
  if (::getppid() != plan.parent) ::_exit(127);

  // Ignored signals stay ignored across exec (the service ignores SIGPIPE):
  // give the program the defaults and an empty mask.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.memory_bytes) {
    const rlimit limit{*plan.memory_bytes, *plan.memory_bytes};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) fail_in_child(plan.report_fd);
  }

  int lifted[4] = {-1, -1, -1, -1};
  for (int target = 0; target < 4; ++target) {
    if (plan.sources[target] < 0) continue;
    lifted[target] = ::fcntl(plan.sources[target], F_DUPFD_CLOEXEC, kLiftedDescriptors);
    if (lifted[target] < 0) fail_in_child(plan.report_fd);
  }
  for (int target = 0; target < 4; ++target) {
    if (lifted[target] >= 0 && ::dup2(lifted[target], target) < 0) fail_in_child(plan.report_fd);
  }
  // Nothing else of the parent reaches the program: sockets and files that
  // other threads opened without O_CLOEXEC close at exec.
  const unsigned first_closed = plan.sources[kPassedDescriptor] >= 0 ? kPassedDescriptor + 1 : kPassedDescriptor;
  if (::close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first_closed; fd < open_max; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan.report_fd);
}

// The one thread that forks every child (see process.h for why). It is
// started on first use and never ends before the process does.
class SpawningThread {
 public:
  static SpawningThread& instance() {
    // Never destroyed: the thread must outlive every child, static
    // destructors included.
    static SpawningThread* const spawner = new SpawningThread;
    return *spawner;
  }

  // Forks on the spawning thread; the pid, or -1 with errno's value.
  std::pair<pid_t, int> fork_child(const ChildPlan& plan) {
    std::promise<std::pair<pid_t, int>> forked;
    std::future<std::pair<pid_t, int>> result = forked.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back([&plan, &forked] {
        const pid_t pid = ::fork();
        if (pid == 0) become_child(plan);
        forked.set_value({pid, pid < 0 ? errno : 0});
      });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  SpawningThread() { start_thread([this] { serve(); }).detach(); }

  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> request;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !requests_.empty(); });
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      request();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;                    // signalled when a request is queued
  std::deque<std::function<void()>> requests_;      // guarded by mutex_
};

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string search = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(const ProcessOptions& options) {
  if (options.argv.empty()) throw SpawnError("empty command");
  std::optional<std::filesystem::path> program = find_executable(options.argv[0]);
  if (!program) throw SpawnError(options.argv[0] + ": not found");

  OwnedFd stdin_source = stream_source(options.in.mode == StreamMode::kPipe ? StreamSpec{} : options.in, true);
  OwnedFd stdout_source = stream_source(options.out, false);
  OwnedFd stderr_source = stream_source(options.err, false);
  OwnedFd output_read;
  if (options.out.mode == StreamMode::kPipe) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::strerror(errno));
    output_read = OwnedFd(fds[0]);
    stdout_source = OwnedFd(fds[1]);
  }
  OwnedFd error_read;
  if (options.err.mode == StreamMode::kCapture) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::strerror(errno));
    error_read = OwnedFd(fds[0]);
    stderr_source = OwnedFd(fds[1]);
    // Read as far as it holds, never waited on but through poll.
    ::fcntl(error_read.get(), F_SETFL, O_NONBLOCK);
  }
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) throw SpawnError(std::strerror(errno));
  OwnedFd report_read(report[0]);
  OwnedFd report_write(report[1]);

  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string program_text = program->string();

  ChildPlan plan;
  plan.program = program_text.c_str();
  plan.argv = argv.data();
  plan.sources[0] = stdin_source.get();
  plan.sources[1] = stdout_source.get();
  plan.sources[2] = stderr_source.get();
  plan.sources[kPassedDescriptor] = options.pass_fd;
  plan.report_fd = report_write.get();
  plan.parent = ::getpid();
  if (options.limits.memory_bytes) plan.memory_bytes = static_cast<rlim_t>(*options.limits.memory_bytes);

  const auto [pid, fork_error] = SpawningThread::instance().fork_child(plan);
  if (pid < 0) throw SpawnError(options.argv[0] + ": " + std::strerror(fork_error));
  pid_ = pid;
  // Only the child holds its ends now: the output pipe reaches end of
  // stream when the child is gone, the report pipe as soon as exec worked.
  stdout_source.reset();
  stderr_source.reset();
  report_write.reset();
  int exec_error = 0;
  ssize_t got = -1;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    wait();
    throw SpawnError(options.argv[0] + ": " + std::strerror(exec_error));
  }
  output_fd_ = output_read.release();
  error_fd_ = error_read.release();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      output_fd_(other.output_fd_),
      error_fd_(other.error_fd_),
      error_tail_(std::move(other.error_tail_)),
      status_(other.status_) {
  other.pid_ = -1;
  other.output_fd_ = -1;
  other.error_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  close_output();
  if (pid_ > 0 && !status_) kill();
  if (error_fd_ >= 0) ::close(error_fd_);
}

void ChildProcess::read_error(std::chrono::milliseconds timeout) {
  if (error_fd_ < 0) {
    if (timeout.count() > 0) std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd entry{error_fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(error_fd_, buffer, sizeof buffer);
    if (got > 0) {
      error_tail_->append(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    ::close(error_fd_);  // its end: every writer has gone
    error_fd_ = -1;
    return;
  }
}

std::string ChildProcess::error_text() {
  read_error(std::chrono::milliseconds(0));
  return error_tail_ ? error_tail_->text() : std::string();
}

std::optional<std::size_t> ChildProcess::read_output(char* buffer, std::size_t size,
                                                     std::chrono::milliseconds timeout) {
  if (output_fd_ < 0) return 0;
  // Standard error is read meanwhile: a child blocked on a full error pipe
  // would never write the output waited for.
  const auto deadline = Clock::now() + timeout;
  int ready = 0;
  for (;;) {
    pollfd entries[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    ready = ::poll(entries, error_fd_ >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0 && entries[0].revents == 0) {
      read_error(std::chrono::milliseconds(0));
      continue;
    }
    break;
  }
  if (ready == 0) return std::nullopt;
  if (ready < 0) return errno == EINTR ? std::optional<std::size_t>() : std::optional<std::size_t>(0);
  ssize_t got = ::read(output_fd_, buffer, size);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? std::optional<std::size_t>() : std::optional<std::size_t>(0);
  return static_cast<std::size_t>(got);
}

void ChildProcess::close_output() {
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = decode_status(status);
      read_error(std::chrono::milliseconds(0));  // what it wrote before it ended
      return status_;
    }
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    read_error(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

int ChildProcess::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
  if (error_fd_ >= 0) {
    // The error pipe must be read while the child runs.
    while (!wait_for(std::chrono::hours(1))) {
    }
    return *status_;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status_ = -1;
      return -1;
    }
  }
  status_ = decode_status(status);
  return *status_;
}

void ChildProcess::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

}  // namespace kelvo
