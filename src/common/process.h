// Child processes with redirected standard streams, time-outs and kill.
// No shell ever parses an argument: argv goes to the program as it is.
// POSIX spawn here (process_posix.cc); CreateProcess with CREATE_NO_WINDOW
// on Windows behind the same interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo {

// The program could not be started (not found, not executable).
class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class StreamMode { kInherit, kNull, kPipe, kFile };

struct StreamSpec {
  StreamMode mode = StreamMode::kNull;
  std::filesystem::path file;  // for kFile: opened for writing (truncated), or reading for stdin
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  StreamSpec in{StreamMode::kNull, {}};
  StreamSpec out{StreamMode::kPipe, {}};
  StreamSpec err{StreamMode::kNull, {}};
};

// Full path of an executable file named `name` on PATH (or `name` itself
// when it contains a '/' and is executable).
std::optional<std::filesystem::path> find_executable(const std::string& name);

// One running child. The destructor kills and reaps a child that is still
// running, so a child never outlives the object that started it.
class ChildProcess {
 public:
  explicit ChildProcess(const ProcessOptions& options);  // throws SpawnError
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // Reads up to `size` bytes of the child's standard output (kPipe only).
  // Returns the count read, 0 at end of stream, or nullopt when nothing came
  // within `timeout`.
  std::optional<std::size_t> read_output(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

  // Closes our end of the output pipe (a child that writes more gets SIGPIPE).
  void close_output();

  // Exit status once the child ended within `timeout`, else nullopt. A child
  // ended by a signal gives minus the signal number.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();

  // SIGKILL and reap; harmless when the child has already ended.
  void kill();

 private:
  int pid_ = -1;
  int output_fd_ = -1;
  std::optional<int> status_;
};

struct CommandResult {
  int exit_code = 0;
  bool timed_out = false;   // the child was killed at the deadline
  bool truncated = false;   // output went past `max_output` bytes
  std::string output;       // standard output, at most `max_output` bytes
};

// Runs argv to completion with standard output captured (standard input and
// error from/to the null device), killing it at `timeout`. Output past
// `max_output` bytes is dropped while the child is still read to its end.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output);

}  // namespace kelvo
