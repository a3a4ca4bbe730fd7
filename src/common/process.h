// Child processes with redirected standard streams, time-outs and kill.
// No shell ever parses an argument: argv goes to the program as it is.
//
// A child never outlives the process that started it, however that process
// ends (return, exit, SIGTERM, SIGKILL, a crash), and runs under the limits
// its caller gives. How each platform keeps that promise:
//
// - Linux (process_posix.cc): every child is forked by one spawning thread
//   that lives as long as the process. Between fork and exec the child asks
//   the kernel for SIGKILL when its parent ends (PR_SET_PDEATHSIG), checks
//   that the parent has not already gone, and sets its own resource limits.
//   The kernel sends that signal when the *thread* that forked ends, not the
//   process: forking on the caller's thread would kill a child as soon as a
//   short-lived thread (a connection's, a repair's, a pooled thread being
//   retired) ends while another thread still owns the child. Hence the one
//   long-lived spawning thread; children may be moved between threads.
// - Windows (process_win32.cc): CreateProcessW with a command line quoted
//   for the C runtime's parser (no shell), suspended until it sits in a job
//   object of its own created with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: the
//   job's only handle is ours, so the system kills the child (and whatever
//   it started) when the service ends in any way. ChildLimits maps to the
//   job's JOB_OBJECT_LIMIT_PROCESS_MEMORY. Only the child's standard
//   handles are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). pass_fd is
//   not supported there: a Windows tool is given the file's name while the
//   caller holds the file open against writes (see regular_file.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/output_tail.h"

namespace kelvo {

// The program could not be started (not found, not executable).
class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// kCapture is for standard error only: the child's writes are read while it
// runs and its last OutputTail::kKeptBytes kept (ChildProcess::error_text),
// however much it writes.
enum class StreamMode { kInherit, kNull, kPipe, kFile, kCapture };

struct StreamSpec {
  StreamMode mode = StreamMode::kNull;
  std::filesystem::path file;  // for kFile: opened for writing (truncated), or reading for stdin
};

// Bounds the child holds itself, set before its program starts, so they
// hold whatever becomes of the parent.
struct ChildLimits {
  // Writable private memory (heap, anonymous maps, thread stacks; on Linux
  // RLIMIT_DATA): an allocation past it fails inside the child. Unlike an
  // address-space limit it does not count shared libraries and reserved but
  // unused address space, so it bounds real use without tripping on a
  // program that merely starts many threads.
  std::optional<std::uint64_t> memory_bytes;
};

// The descriptor number under which a child receives ProcessOptions::pass_fd,
// and the name by which it can open that very file again.
inline constexpr int kPassedDescriptor = 3;
inline constexpr const char* kPassedDescriptorPath = "/dev/fd/3";

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  StreamSpec in{StreamMode::kNull, {}};
  StreamSpec out{StreamMode::kPipe, {}};
  StreamSpec err{StreamMode::kNull, {}};
  // An open descriptor of the caller that the child receives as descriptor
  // kPassedDescriptor (-1: none). No other descriptor of the parent reaches
  // the child.
  int pass_fd = -1;
  ChildLimits limits;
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

  // Closes our end of the output pipe (a child that writes more gets SIGPIPE:
  // children start with every signal at its default action, unblocked).
  void close_output();

  // Exit status once the child ended within `timeout`, else nullopt. A child
  // ended by a signal gives minus the signal number.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();

  // SIGKILL and reap; harmless when the child has already ended.
  void kill();

  // The last bytes of standard error read so far (err kCapture; empty
  // otherwise). Every byte the child wrote has been read once wait() or
  // wait_for() has seen it end. On POSIX systems the error pipe is read
  // inside read_output, wait_for and wait (a child that fills it waits
  // for the next of them); on Windows a thread of the child reads it.
  std::string error_text();

 private:
  // POSIX: reads what the error pipe holds now, and for up to `timeout`
  // what comes next; closes it at its end.
  void read_error(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;  // POSIX: read end of the error pipe (kCapture), non-blocking
  std::unique_ptr<OutputTail> error_tail_ = std::make_unique<OutputTail>();
  std::optional<int> status_;
  struct Handles;             // Windows only: the process, its job and its output pipe
  Handles* handles_ = nullptr;  // owned; null on POSIX
};

struct CommandResult {
  int exit_code = 0;
  bool timed_out = false;   // the child was killed at the deadline
  bool truncated = false;   // output went past `max_output` bytes
  bool stopped = false;     // the child was killed because `stop` answered true
  std::string output;       // standard output, at most `max_output` bytes
};

// Runs argv to completion with standard output captured (standard input and
// error from/to the null device), killing it at `timeout`. Output past
// `max_output` bytes is dropped while the child is still read to its end.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output);

// The same with every option of the child (its standard output is always
// captured) and a `stop` predicate polled every 0.15 s while it runs: when
// it answers true the child is killed and `stopped` is set.
CommandResult run_command(ProcessOptions options, std::chrono::milliseconds timeout, std::size_t max_output,
                          const std::function<bool()>& stop);

}  // namespace kelvo
