#include "common/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(ParallelFor, NothingToDoCallsNothing) {
  bool called = false;
  parallel_for(0, [&called](std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kelvo
