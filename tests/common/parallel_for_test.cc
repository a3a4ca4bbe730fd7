#include "common/parallel_for.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Several callers at once, some of whose work calls parallel_for again:
// every index of every call runs exactly once, and has run by the time its
// call returns.
TEST(ParallelFor, EveryIndexRunsOnceBeforeItsCallReturns) {
  constexpr std::size_t kCount = 5000;
  constexpr int kCallers = 4;
  constexpr int kRounds = 30;
  std::atomic<int> wrong{0};
  auto caller = [&wrong] {
    std::vector<std::atomic<int>> runs(kCount);
    for (int round = 0; round < kRounds; ++round) {
      for (auto& count : runs) count.store(0, std::memory_order_relaxed);
      parallel_for(kCount, [&runs](std::size_t i) {
        if (i % 1000 == 0) {
          std::vector<std::atomic<int>> inner(200);
          parallel_for(inner.size(), [&inner](std::size_t j) { inner[j].fetch_add(1); });
          for (auto& count : inner) {
            if (count.load() != 1) return;  // leaves runs[i] at 0
          }
        }
        runs[i].fetch_add(1);
      });
      for (const auto& count : runs) {
        if (count.load() != 1) wrong.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) callers.emplace_back(caller);
  for (std::thread& thread : callers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The caller's own task runs once, on the caller, however much work there
// is; what it throws comes out only after every index has run.
TEST(ParallelFor, MeanwhileRunsOnceOnTheCallerAndItsThrowWaitsForTheWork) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
    for (const bool throws : {false, true}) {
      std::vector<std::atomic<int>> runs(count);
      int meanwhile_runs = 0;
      std::thread::id meanwhile_thread;
      bool threw = false;
      try {
        parallel_for(
            count, [&runs](std::size_t i) { runs[i].fetch_add(1); },
            [&] {
              ++meanwhile_runs;
              meanwhile_thread = std::this_thread::get_id();
              if (throws) throw std::runtime_error("meanwhile");
            });
      } catch (const std::runtime_error&) {
        threw = true;
      }
      const std::string label = std::to_string(count) + (throws ? ", throwing" : "");
      EXPECT_EQ(meanwhile_runs, 1) << label;
      EXPECT_EQ(meanwhile_thread, std::this_thread::get_id()) << label;
      EXPECT_EQ(threw, throws) << label;
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << label << ", index " << i;
    }
  }
}

// Runs are of neighbouring indices, at most 64 of them, and cover every
// index once; the caller's own task runs first on the caller.
TEST(ParallelFor, RunsCoverEveryIndexOnceInNeighbours) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{5000}}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> wrong{0};
    std::thread::id meanwhile_thread;
    parallel_for_runs(
        count,
        [&](std::size_t first, std::size_t last) {
          if (first >= last || last > count || last - first > 64) wrong.fetch_add(1);
          for (std::size_t i = first; i < std::min(last, count); ++i) runs[i].fetch_add(1);
        },
        [&] { meanwhile_thread = std::this_thread::get_id(); });
    EXPECT_EQ(wrong.load(), 0) << count;
    EXPECT_EQ(meanwhile_thread, std::this_thread::get_id()) << count;
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << count << ", index " << i;
  }
}

// A piece that throws, on the caller's thread or on another one: the first
// exception comes out on the caller only once no thread is inside a piece,
// no piece runs twice, and the next call runs every piece. Pieces on the
// other threads hold on until the caller's piece has thrown, so that they
// are still at work when it does.
TEST(ParallelFor, AThrowComesOutOnTheCallerOnceEveryThreadHasLeftTheWork) {
  enum class Thrower { kCallersPieces, kOtherThreadsPieces, kEveryHundredthPiece };
  for (const Thrower thrower : {Thrower::kCallersPieces, Thrower::kOtherThreadsPieces, Thrower::kEveryHundredthPiece}) {
    constexpr std::size_t kCount = 5000;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(kCount);
    std::atomic<int> inside{0};
    std::atomic<int> thrown{0};
    std::atomic<bool> caller_threw{false};
    bool caught = false;
    try {
      parallel_for(kCount, [&](std::size_t i) {
        inside.fetch_add(1);
        runs[i].fetch_add(1);
        const bool on_caller = std::this_thread::get_id() == caller;
        bool throws = false;
        switch (thrower) {
          case Thrower::kCallersPieces:
            while (!on_caller && !caller_threw.load()) std::this_thread::yield();
            throws = on_caller;
            break;
          case Thrower::kOtherThreadsPieces:
            throws = !on_caller;
            break;
          case Thrower::kEveryHundredthPiece:
            throws = i % 100 == 0;
            break;
        }
        inside.fetch_sub(1);
        if (!throws) return;
        thrown.fetch_add(1);
        if (on_caller) caller_threw.store(true);
        throw std::runtime_error("piece " + std::to_string(i));
      });
    } catch (const std::runtime_error&) {
      caught = true;
      EXPECT_EQ(inside.load(), 0) << static_cast<int>(thrower);
    }
    EXPECT_EQ(caught, thrown.load() > 0) << static_cast<int>(thrower);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_LE(runs[i].load(), 1) << static_cast<int>(thrower) << ", index " << i;

    std::vector<std::atomic<int>> again(kCount);
    parallel_for(kCount, [&again](std::size_t i) { again[i].fetch_add(1); });
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(again[i].load(), 1) << static_cast<int>(thrower) << ", index " << i;
  }
}

// Exit status of `body` run in a child process as an unprivileged user
// whose limit of processes refuses every new thread (the limit does not
// bind root).
int status_with_threads_refused(const std::function<int()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit none{0, 0};
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
      ::_exit(126);
    }
    // Whatever happens, the child never returns into the test program.
    int code = 2;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Neither the kept helpers nor the threads of a call made from inside a
// piece can start: the caller runs every piece itself.
TEST(ParallelFor, WithThreadsRefusedTheCallerRunsEveryPiece) {
  const int status = status_with_threads_refused([] {
    constexpr std::size_t kCount = 5000;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> runs(kCount);
    std::vector<int> inner(200);
    bool elsewhere = false;
    parallel_for(kCount, [&](std::size_t i) {
      if (i == 0) parallel_for(inner.size(), [&](std::size_t j) { ++inner[j]; });
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      ++runs[i];
    });
    const auto once = [](int count) { return count == 1; };
    return !elsewhere && std::all_of(runs.begin(), runs.end(), once) && std::all_of(inner.begin(), inner.end(), once)
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(ParallelFor, NothingToDoCallsNothing) {
  bool called = false;
  parallel_for(0, [&called](std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kelvo
