#include "common/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Indices are handed out in runs so that neighbours share a thread and the
// counter is not fought over.
constexpr std::size_t kRun = 64;

}  // namespace

std::size_t parallel_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (;;) {
      const std::size_t first = next.fetch_add(kRun, std::memory_order_relaxed);
      if (first >= count) return;
      const std::size_t last = std::min(count, first + kRun);
      for (std::size_t i = first; i < last; ++i) work(i);
    }
  };
  const std::size_t helpers = std::min(parallel_threads(), (count + kRun - 1) / kRun) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(drain);
  drain();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kelvo
