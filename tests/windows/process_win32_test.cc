// Child processes on Windows (common/process_win32.cc), with the small test
// program kelvo-test-child.exe as the child; the POSIX twin is
// tests/common/process_test.cc.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "common/process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

std::string child_program() { return (wintest::program_folder() / L"kelvo-test-child.exe").string(); }

// True when process `pid` ends within `limit` (a guard against hanging).
bool ends_within(DWORD pid, std::chrono::milliseconds limit) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

bool running(DWORD pid) { return !ends_within(pid, 0ms); }

TEST(RunCommandWin32, CapturesOutputAndExitCode) {
  CommandResult result = run_command({child_program(), "print", "3", "7"}, 10s, 100);
  EXPECT_EQ(result.output, "xxx");
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_FALSE(result.timed_out);
}

TEST(RunCommandWin32, ArgumentsReachTheProgramUnparsed) {
  // What the C runtime's parser of the child must give back unchanged.
  const std::vector<std::string> arguments = {
      "plain", "a b", "", "say \"hi\"", "back\\slash", "trailing\\", "two\\\\", "\\\"q\\\"", "%PATH%", "&|<>^", "歌 名"};
  std::vector<std::string> argv = {child_program(), "args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "|";
  EXPECT_EQ(run_command(argv, 10s, 1000).output, expected);
}

TEST(RunCommandWin32, CapsTheOutputButReadsToTheEnd) {
  CommandResult result = run_command({child_program(), "print", "200000", "0"}, 20s, 65536);
  EXPECT_EQ(result.output.size(), 65536u);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunCommandWin32, KillsAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  CommandResult result = run_command({child_program(), "sleep"}, 300ms, 100);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunCommandWin32, MissingProgramIsASpawnError) {
  EXPECT_THROW(run_command({"kelvo-no-such-program"}, 1s, 10), SpawnError);
  EXPECT_THROW(run_command({"C:\\nonexistent\\tool.exe"}, 1s, 10), SpawnError);
  // A script would need a shell: it is never run.
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "tool.cmd", "@echo ran\r\n");
  EXPECT_THROW(run_command({(dir.path() / "tool").string()}, 1s, 10), SpawnError);
}

TEST(RunCommandWin32, StopPredicateEndsTheChild) {
  ProcessOptions options;
  options.argv = {child_program(), "sleep"};
  int asked = 0;
  CommandResult result = run_command(options, 60s, 100, [&] { return ++asked == 3; });
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, -9);
}

TEST(ChildProcessWin32, DestructorKillsAndWaits) {
  DWORD pid = 0;
  {
    ProcessOptions options;
    options.argv = {child_program(), "sleep"};
    ChildProcess child(options);
    pid = static_cast<DWORD>(child.pid());
    EXPECT_TRUE(running(pid));
  }
  EXPECT_FALSE(running(pid));
}

TEST(ChildProcessWin32, RedirectsStreamsToFiles) {
  testkit::TempDir dir;
  ProcessOptions options;
  options.argv = {child_program(), "streams"};
  options.out = {StreamMode::kFile, dir.path() / "out.txt"};
  options.err = {StreamMode::kFile, dir.path() / "err.txt"};
  ChildProcess child(options);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(testkit::read_file(dir.path() / "out.txt"), "out\n");
  EXPECT_EQ(testkit::read_file(dir.path() / "err.txt"), "err\n");
}

// A captured standard error is read while the child runs, however much it
// writes; only its last 64 KiB are kept.
TEST(ChildProcessWin32, CapturedStandardErrorKeepsItsLast64KiB) {
  ProcessOptions options;
  options.argv = {child_program(), "errors", "3000000"};
  options.out = {StreamMode::kNull, {}};
  options.err = {StreamMode::kCapture, {}};
  ChildProcess child(options);
  EXPECT_EQ(child.wait(), 0);
  const std::string text = child.error_text();
  EXPECT_EQ(text.size(), 65536u);
  EXPECT_TRUE(text == std::string(65533, 'x') + "END");
}

TEST(ChildProcessWin32, OnlyTheStandardHandlesAreInherited) {
  // An inheritable handle of the parent (as another thread's socket may
  // be) must not reach the child.
  testkit::TempDir dir;
  const std::filesystem::path file = dir.path() / "stray-kelvo-handle.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE stray = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stray, INVALID_HANDLE_VALUE);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(stray));
  CommandResult result = run_command({child_program(), "handle", value, "stray-kelvo-handle.txt"}, 10s, 100);
  ::CloseHandle(stray);
  EXPECT_EQ(result.output, "closed");
}

TEST(ChildProcessWin32, ChildrenEndWithTheProcessThatStartedThem) {
  // The parent program starts a child of its own through ChildProcess; when
  // the parent is ended from outside (no destructor runs), the child ends too.
  wintest::ChildProcess parent(wintest::program_folder() / L"kelvo-test-child.exe", {L"parent"});
  const std::string line = parent.next_line();
  ASSERT_FALSE(line.empty());
  const auto grandchild = static_cast<DWORD>(std::stoul(line));
  ASSERT_TRUE(running(grandchild));
  HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent.pid());
  ASSERT_NE(handle, nullptr);
  ::TerminateProcess(handle, 1);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
  const bool ended = ends_within(grandchild, 10s);
  EXPECT_TRUE(ended);
  if (!ended) {
    // Ends the survivor, which holds the parent's output pipe open.
    HANDLE survivor = ::OpenProcess(PROCESS_TERMINATE, FALSE, grandchild);
    ::TerminateProcess(survivor, 1);
    ::CloseHandle(survivor);
  }
}

TEST(ChildProcessWin32, MemoryLimitHoldsInTheChild) {
  // 1 GiB committed: granted without a limit, refused with one.
  ProcessOptions options;
  options.argv = {child_program(), "commit", std::to_string(1ull << 30)};
  EXPECT_EQ(run_command(options, 30s, 100, {}).output, "allocated\n");
  options.limits.memory_bytes = 256u << 20;
  CommandResult limited = run_command(options, 30s, 100, {});
  EXPECT_NE(limited.exit_code, 0);
  EXPECT_EQ(limited.output, "");
}

}  // namespace
}  // namespace kelvo
