#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/process.h"

extern char** environ;

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

  void redirect(int target_fd, const StreamSpec& stream, bool for_reading) {
    switch (stream.mode) {
      case StreamMode::kInherit:
      case StreamMode::kPipe:
        return;
      case StreamMode::kNull:
        posix_spawn_file_actions_addopen(&actions_, target_fd, "/dev/null", for_reading ? O_RDONLY : O_WRONLY, 0);
        return;
      case StreamMode::kFile:
        // The path string must outlive posix_spawn: keep a copy here.
        paths_.push_back(stream.file.string());
        posix_spawn_file_actions_addopen(&actions_, target_fd, paths_.back().c_str(),
                                         for_reading ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC), 0600);
        return;
    }
  }
  void add_dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void add_close(int fd) { posix_spawn_file_actions_addclose(&actions_, fd); }

 private:
  posix_spawn_file_actions_t actions_;
  std::vector<std::string> paths_;  // stable storage: reserve() below keeps c_str() valid
 public:
  void reserve() { paths_.reserve(3); }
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

  int pipe_fds[2] = {-1, -1};
  if (options.out.mode == StreamMode::kPipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw SpawnError(std::strerror(errno));
  }
  FileActions actions;
  actions.reserve();
  actions.redirect(STDIN_FILENO, options.in.mode == StreamMode::kPipe ? StreamSpec{} : options.in, true);
  if (options.out.mode == StreamMode::kPipe) {
    actions.add_dup(pipe_fds[1], STDOUT_FILENO);
  } else {
    actions.redirect(STDOUT_FILENO, options.out, false);
  }
  actions.redirect(STDERR_FILENO, options.err, false);

  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), actions.get(), nullptr, argv.data(), environ);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    throw SpawnError(options.argv[0] + ": " + std::strerror(rc));
  }
  pid_ = pid;
  output_fd_ = pipe_fds[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), output_fd_(other.output_fd_), status_(other.status_) {
  other.pid_ = -1;
  other.output_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  close_output();
  if (pid_ > 0 && !status_) kill();
}

std::optional<std::size_t> ChildProcess::read_output(char* buffer, std::size_t size,
                                                     std::chrono::milliseconds timeout) {
  if (output_fd_ < 0) return 0;
  pollfd entry{output_fd_, POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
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
      return status_;
    }
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

int ChildProcess::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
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

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output) {
  ProcessOptions options;
  options.argv = argv;
  ChildProcess child(options);
  CommandResult result;
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      child.kill();
      break;
    }
    std::optional<std::size_t> got = child.read_output(buffer, sizeof buffer, left);
    if (!got) continue;
    if (*got == 0) break;
    std::size_t room = max_output - std::min(max_output, result.output.size());
    if (*got > room) result.truncated = true;
    result.output.append(buffer, std::min(*got, room));
  }
  if (!result.timed_out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::optional<int> status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
      result.timed_out = true;
      child.kill();
    }
  }
  result.exit_code = child.wait();
  return result;
}

}  // namespace kelvo
