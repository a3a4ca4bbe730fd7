/*
 * Starts the service with fork and execve, feeds its standard output into a pipe and collects its
 * exit status. The constructor prepares environment, arguments and account before the fork, so
 * that the child makes only plain system calls until execve. kill and wait_exit both reap the
 * child and record status_, which tells either of them that pid_ is no longer theirs to use.
 * read_some supplies the bytes for the line reading.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/service_process.h"

extern char** environ;

namespace kelvo::testkit {

void give_to_user(const std::string& user, const std::filesystem::path& folder) {
  const passwd* account = ::getpwnam(user.c_str());
  ASSERT_NE(account, nullptr) << "no user " << user;
  // lchown changes a symbolic link itself, so a link does not hand over what it points to.
  ASSERT_EQ(::lchown(folder.c_str(), account->pw_uid, account->pw_gid), 0) << folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0) << entry.path();
  }
  // The system's temporary folder above them is open to all.
  const std::string system_temp = std::filesystem::temp_directory_path().string();
  // Runs up to and including the temporary folder itself: with that at /tmp/a, the folder
  // /tmp/a/b/c opens /tmp/a/b and /tmp/a, and the loop stops at /tmp.
  for (auto above = folder.parent_path(); above.string().starts_with(system_temp); above = above.parent_path()) {
    std::filesystem::permissions(above, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  }
}

ServiceProcess::ServiceProcess(const ServiceOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env["HOME"] = options.home.string();
  env["XDG_CONFIG_HOME"] = (options.home / "config").string();
  // Values inherited from the test's own environment are dropped first; options.env may set them
  // again, and unset_env goes last, so it wins over everything.
  env.erase("KELVO_PORT");
  env.erase("KELVO_ASSET_ROOT");
  if (options.asset_root) env["KELVO_ASSET_ROOT"] = options.asset_root->string();
  for (const auto& [key, value] : options.env) env[key] = value;
  for (const auto& key : options.unset_env) env.erase(key);

  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  // These pointers lead into env_text, which must be complete by now: growing that vector later
  // could move its strings.
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {KELVO_BINARY};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::filesystem::create_directories(options.home);
  stderr_path_ = options.home / ("service-stderr-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt");
  std::optional<passwd> account;
  if (options.user) {
    passwd* found = ::getpwnam(options.user->c_str());
    if (found == nullptr) throw std::runtime_error("no user " + *options.user);
    account = *found;
  }
  int pipe_fds[2];
  // Both original ends close at execve, leaving the service just the copy on its standard output,
  // so the reader sees the end when the service exits.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    // Groups are changed before the user, because after setuid the process may no longer change
    // them.
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  pid_ = pid;
  stdout_fd_ = pipe_fds[0];
}

ServiceProcess::~ServiceProcess() {
  kill();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ServiceProcess::kill() {
  // A reaped pid may be given to another process, so it is not signalled once status_ is set.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
}

std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

long ServiceProcess::read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  pollfd entry{stdout_fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return -1;
  const ssize_t got = ::read(stdout_fd_, buffer, size);
  // A read error counts as the end of output, since -1 already means time-out.
  return got < 0 ? 0 : got;
}

}  // namespace kelvo::testkit
