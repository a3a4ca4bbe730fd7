#include "common/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_start.h"

namespace kelvo {
namespace {

// Indices are handed out in runs so that neighbours share a thread and the
// counter is not fought over.
constexpr std::size_t kRun = 64;

// Threads kept for parallel_for's calls: start-up makes hundreds of them in
// a row, and a new thread for each costs more than many of the calls' pieces.
// One caller uses the pool at a time; others (and calls made from inside a
// call's work) start threads of their own. Helpers the system refuses are
// done without: the caller drains whatever no helper takes.
class HelperPool {
 public:
  explicit HelperPool(std::size_t size) {
    try {
      for (std::size_t i = 0; i < size; ++i) start_thread([this] { serve(); }).detach();
    } catch (const ThreadRefused&) {
    }
  }

  // Runs `drain` on up to `helpers` pool threads while the caller runs
  // `caller` (meanwhile, then drain), and returns once every thread has
  // left it; false, having run nothing, when the pool is in use.
  bool run(std::size_t helpers, const std::function<void()>& drain, const std::function<void()>& caller) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &drain;
      wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    caller();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // drain has handed out every index: a helper that has not joined by
      // now has nothing left to do.
      wanted_ = 0;
      idle_.wait(lock, [this] { return running_ == 0; });
      job_ = nullptr;
    }
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (wanted_ == 0) continue;
      --wanted_;
      ++running_;
      const std::function<void()>& job = *job_;
      lock.unlock();
      job();
      lock.lock();
      if (--running_ == 0) idle_.notify_one();
    }
  }

  std::atomic<bool> busy_{false};  // a caller holds the pool
  std::mutex mutex_;
  std::condition_variable wake_;  // a new call (generation_) to join
  std::condition_variable idle_;  // running_ fell to 0
  // Guarded by mutex_:
  const std::function<void()>* job_ = nullptr;  // the current call's drain
  std::size_t wanted_ = 0;                      // helpers the call may still take
  std::size_t running_ = 0;                     // helpers inside job_
  std::uint64_t generation_ = 0;                // counts calls
};

// The first exception the pieces of one call throw; once there is one, the
// pieces not yet begun are skipped.
class FirstFailure {
 public:
  bool happened() const { return happened_.load(std::memory_order_acquire); }

  void keep(std::exception_ptr thrown) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thrown_) thrown_ = std::move(thrown);
    happened_.store(true, std::memory_order_release);
  }

  // Called once every thread has left the call.
  void rethrow() const {
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  std::atomic<bool> happened_{false};
  std::mutex mutex_;              // held to set thrown_
  std::exception_ptr thrown_;     // guarded by mutex_ until the threads are joined
};

HelperPool& helper_pool() {
  // Never destroyed: its threads wait for work until the process ends.
  static HelperPool* pool = new HelperPool(parallel_threads() - 1);
  return *pool;
}

}  // namespace

std::size_t parallel_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  parallel_for(count, work, [] {});
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work,
                  const std::function<void()>& meanwhile) {
  parallel_for_runs(
      count,
      [&work](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) work(i);
      },
      meanwhile);
}

void parallel_for_runs(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                       const std::function<void()>& meanwhile) {
  std::atomic<std::size_t> next{0};
  FirstFailure failure;
  // Catches what a piece throws: a throw must not leave this frame while
  // the other threads still read it, nor end a helper thread.
  const std::function<void()> drain = [&] {
    while (!failure.happened()) {
      const std::size_t first = next.fetch_add(kRun, std::memory_order_relaxed);
      if (first >= count) return;
      try {
        work(first, std::min(count, first + kRun));
      } catch (...) {
        failure.keep(std::current_exception());
      }
    }
  };
  // What meanwhile throws does not stop the pieces: they run on as if it
  // had not.
  std::exception_ptr meanwhile_thrown;
  const std::function<void()> caller = [&] {
    try {
      meanwhile();
    } catch (...) {
      meanwhile_thrown = std::current_exception();
    }
    drain();
  };
  const std::size_t helpers = std::min(parallel_threads(), (count + kRun - 1) / kRun) - (count > 0 ? 1 : 0);
  if (helpers == 0) {
    caller();
  } else if (!helper_pool().run(helpers, drain, caller)) {
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
      for (std::size_t i = 0; i < helpers; ++i) threads.push_back(start_thread(drain));
    } catch (const ThreadRefused&) {
      // The threads started and the caller share the pieces.
    }
    caller();
    for (std::thread& thread : threads) thread.join();
  }
  if (meanwhile_thrown) std::rethrow_exception(meanwhile_thrown);
  failure.rethrow();
}

}  // namespace kelvo
