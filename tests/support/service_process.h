#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::testkit {

// The real service binary, started as a child with its own HOME and
// XDG_CONFIG_HOME (APPDATA and USERPROFILE on Windows) under a test folder,
// its ready line read from a pipe. service_process_posix.cc and
// service_process_win32.cc start and end it.
struct ServiceOptions {
  std::filesystem::path home;                          // required
  std::optional<std::filesystem::path> asset_root;     // KELVO_ASSET_ROOT
  std::map<std::string, std::string> env;              // extra variables
  std::vector<std::string> unset_env;                  // variables removed
  std::vector<std::string> args;                       // extra arguments
  // Runs the service as this user (the test must be root); hand its home
  // over first with give_to_user.
  std::optional<std::string> user;
};

// Permissions do not bind root, so tests of permission failures run the
// service as an unprivileged user. Gives `user` everything below `folder`
// and lets it pass through the test's own temporary folders above it.
void give_to_user(const std::string& user, const std::filesystem::path& folder);

class ServiceProcess {
 public:
  explicit ServiceProcess(const ServiceOptions& options);
  ~ServiceProcess();  // SIGKILL and reap
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Reads the first line of standard output; empty when the process closed
  // its output or the time ran out.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Waits for the ready line and returns its port (fails the test if none).
  int wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Exit status after the process ended (minus the signal when killed).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;  // what the process wrote on standard error
  std::string rest_of_stdout();     // everything after the lines read so far, after exit
  int pid() const { return pid_; }
  int port() const { return port_; }
  void kill();

 private:
  // Reads what standard output has (up to `size` bytes), waiting at most
  // `timeout` for the first byte: the count, 0 at its end, -1 on time-out.
  long read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

  int pid_ = -1;
  int stdout_fd_ = -1;             // on Windows a C runtime descriptor over the pipe
  void* process_handle_ = nullptr;  // Windows only: the process's handle
  void* job_handle_ = nullptr;      // Windows only: its job, killed with it
  int port_ = 0;
  std::string buffered_;
  std::filesystem::path stderr_path_;
  std::optional<int> status_;
};

// The data directory of a service started with `home` (XDG_CONFIG_HOME set).
std::filesystem::path data_dir_for(const std::filesystem::path& home);

}  // namespace kelvo::testkit
