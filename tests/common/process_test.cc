#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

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

TEST(ChildProcess, SignalledChildReportsMinusSignal) {
  ProcessOptions options;
  options.argv = {"sleep", "30"};
  ChildProcess child(options);
  child.kill();
  EXPECT_EQ(child.wait(), -SIGKILL);
}

}  // namespace
}  // namespace kelvo
