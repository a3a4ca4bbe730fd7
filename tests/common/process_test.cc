#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

// The line of /proc/<pid>/status that starts with `field` (e.g. "SigPnd:"),
// or "" when the process is gone.
std::string status_field(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return line;
  }
  return "";
}

// True when a SIGKILL has been sent to the process (pending or already
// taken: the process is then a zombie or gone).
bool sigkill_sent(int pid) {
  const std::string state = status_field(pid, "State:");
  if (state.empty() || state.find('Z') != std::string::npos) return true;
  for (const char* field : {"SigPnd:", "ShdPnd:"}) {
    const std::string line = status_field(pid, field);
    const unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    if (mask & (1ull << (SIGKILL - 1))) return true;
  }
  return false;
}

TEST(RunCommand, CapturesOutputAndExitCode) {
  CommandResult result = run_command({"sh", "-c", "printf 'a b'; exit 3"}, 5s, 100);
  EXPECT_EQ(result.output, "a b");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.timed_out);
}

TEST(RunCommand, ArgumentsReachTheProgramUnparsed) {
  CommandResult result = run_command({"printf", "%s|", "$HOME", "a b", "'q'", ";ls"}, 5s, 1000);
  EXPECT_EQ(result.output, "$HOME|a b|'q'|;ls|");
}

TEST(RunCommand, CapsTheOutputButReadsToTheEnd) {
  CommandResult result = run_command({"sh", "-c", "head -c 200000 /dev/zero; exit 0"}, 10s, 65536);
  EXPECT_EQ(result.output.size(), 65536u);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunCommand, KillsAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  CommandResult result = run_command({"sleep", "30"}, 200ms, 100);
  EXPECT_TRUE(result.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RunCommand, MissingProgramIsASpawnError) {
  EXPECT_THROW(run_command({"kelvo-no-such-program"}, 1s, 10), SpawnError);
  EXPECT_THROW(run_command({"/nonexistent/tool"}, 1s, 10), SpawnError);
}

TEST(ChildProcess, DestructorKillsAndReaps) {
  int pid = 0;
  {
    ProcessOptions options;
    options.argv = {"sleep", "30"};
    ChildProcess child(options);
    pid = child.pid();
    EXPECT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, RedirectsStreamsToFiles) {
  testkit::TempDir dir;
  ProcessOptions options;
  options.argv = {"sh", "-c", "echo out; echo err >&2"};
  options.out = {StreamMode::kFile, dir.path() / "out.txt"};
  options.err = {StreamMode::kFile, dir.path() / "err.txt"};
  ChildProcess child(options);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(testkit::read_file(dir.path() / "out.txt"), "out\n");
  EXPECT_EQ(testkit::read_file(dir.path() / "err.txt"), "err\n");
}

// A captured standard error is read while the child runs, so a child that
// writes megabytes there is never held up, and only its last 64 KiB are
// kept, whether the caller reads its output, waits with a bound or waits.
TEST(ChildProcess, CapturedStandardErrorKeepsItsLast64KiB) {
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"echo out; printf 'one line' >&2", "one line"},
      {"echo out; head -c 3000000 /dev/zero | tr '\\0' x >&2; printf END >&2", std::string(65533, 'x') + "END"},
  };
  enum class Waiter { kReadsOutput, kWaitsWithABound, kWaits };
  for (const auto& c : cases) {
    for (const Waiter waiter : {Waiter::kReadsOutput, Waiter::kWaitsWithABound, Waiter::kWaits}) {
      ProcessOptions options;
      options.argv = {"sh", "-c", c.script};
      options.out = {waiter == Waiter::kReadsOutput ? StreamMode::kPipe : StreamMode::kNull, {}};
      options.err = {StreamMode::kCapture, {}};
      ChildProcess child(options);
      std::string output;
      char buffer[256];
      switch (waiter) {
        case Waiter::kReadsOutput:
          for (std::optional<std::size_t> got; (got = child.read_output(buffer, sizeof buffer, 1s)) != 0;) {
            if (got) output.append(buffer, *got);
          }
          EXPECT_EQ(output, "out\n");
          EXPECT_EQ(child.wait(), 0);
          break;
        case Waiter::kWaitsWithABound:
          while (!child.wait_for(100ms)) {
          }
          break;
        case Waiter::kWaits:
          EXPECT_EQ(child.wait(), 0);
          break;
      }
      const std::string text = child.error_text();
      EXPECT_EQ(text.size(), c.expected.size()) << c.script << ", waiter " << static_cast<int>(waiter);
      EXPECT_TRUE(text == c.expected) << c.script << ", waiter " << static_cast<int>(waiter);
    }
  }
}

TEST(ChildProcess, SignalledChildReportsMinusSignal) {
  ProcessOptions options;
  options.argv = {"sleep", "30"};
  ChildProcess child(options);
  child.kill();
  EXPECT_EQ(child.wait(), -SIGKILL);
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  // A child may be owned by another thread than the one that started it
  // (a connection's thread ends, a shared computation goes on): the end of
  // the starting thread must not end the child.
  std::optional<ChildProcess> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::gettid());
    ProcessOptions options;
    options.argv = {"sleep", "30"};
    child.emplace(options);
  }).join();
  // Once the thread's task is gone from /proc, the kernel has sent every
  // signal that its end causes.
  const std::string task = "/proc/self/task/" + std::to_string(starter);
  while (std::filesystem::exists(task)) std::this_thread::yield();
  EXPECT_FALSE(sigkill_sent(child->pid()));
  child->kill();
  EXPECT_EQ(child->wait(), -SIGKILL);
}

TEST(ChildProcess, ReceivesOnlyThePassedDescriptor) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "input", "checked bytes");
  const int passed = ::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(passed, 0);
  // A descriptor of the parent opened without O_CLOEXEC (as other threads'
  // sockets may be) must not reach the child either.
  const int stray = ::open((dir.path() / "input").c_str(), O_RDONLY);
  ASSERT_GE(stray, 0);
  ProcessOptions options;
  options.argv = {"sh", "-c", "cat " + std::string(kPassedDescriptorPath) + "; ls /proc/self/fd | sort -n | tr '\\n' ' '"};
  options.pass_fd = passed;
  CommandResult result = run_command(options, 10s, 1000, {});
  ::close(passed);
  ::close(stray);
  EXPECT_EQ(result.exit_code, 0);
  // ls sees its own standard streams, the passed file and the folder it lists.
  EXPECT_EQ(result.output, "checked bytes0 1 2 3 4 ");
}

TEST(ChildProcess, MemoryLimitHoldsInTheChild) {
  // 1 GiB of zeroed memory (never touched): granted without a limit,
  // refused with one.
  const std::vector<std::string> allocate = {"/usr/bin/python3", "-c", "b = bytes(1 << 30); print('allocated')"};
  ProcessOptions options;
  options.argv = allocate;
  EXPECT_EQ(run_command(options, 60s, 100, {}).output, "allocated\n");
  options.limits.memory_bytes = 256u << 20;
  CommandResult limited = run_command(options, 60s, 100, {});
  EXPECT_NE(limited.exit_code, 0);
  EXPECT_EQ(limited.output, "");
}

TEST(ChildProcess, IgnoredSignalsAreNotInherited) {
  // The service ignores SIGPIPE; a tool writing into a closed pipe must
  // still end.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  ProcessOptions options;
  options.argv = {"sh", "-c", "grep SigIgn /proc/self/status"};
  CommandResult result = run_command(options, 10s, 1000, {});
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(result.output, "SigIgn:\t0000000000000000\n");
}

TEST(RunCommand, StopPredicateEndsTheChild) {
  ProcessOptions options;
  options.argv = {"sleep", "30"};
  int asked = 0;
  CommandResult result = run_command(options, 60s, 100, [&] { return ++asked == 3; });
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, -SIGKILL);
}

}  // namespace
}  // namespace kelvo
