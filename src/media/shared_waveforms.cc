/*
 * Lets concurrent requests for one id share a single waveform computation. wait answers from
 * waves_ when it can; otherwise join finds the entry in running_ or starts a detached thread on
 * run, and the waiters sleep on its condition variable, polling their own gone. The map and the
 * results are touched under mutex_, while the waveform itself is computed outside it.
 */
#include "media/shared_waveforms.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>

#include "common/cancelled.h"
#include "common/thread_start.h"
#include "media/media_waveform.h"

namespace kelvo::media {
namespace {

constexpr std::chrono::milliseconds kGonePoll{150};

}  // namespace

struct SharedWaveforms::Computation {
  // Set once nobody waits any more; the computation's tools poll it.
  std::atomic<bool> abandoned{false};
  // Guarded by SharedWaveforms::mutex_.
  std::size_t waiters = 0;
  bool done = false;
  std::optional<Json> wave;
  std::exception_ptr failure;
  std::condition_variable finished;  // waited on with SharedWaveforms::mutex_
};

std::shared_ptr<SharedWaveforms::Computation> SharedWaveforms::join(const std::string& id, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Computation>& entry = running_[id];
  if (!entry) {
    auto computation = std::make_shared<Computation>();
    // A computation that ended since the caller looked has stored its
    // result before leaving the map.
    if (std::optional<Json> known = waves_.get(id)) {
      // The lookup above has just inserted an empty entry, which nothing would fill. As done is
      // already true, wait returns without sleeping.
      running_.erase(id);
      computation->done = true;
      computation->wave = std::move(known);
      ++computation->waiters;
      return computation;
    }
    try {
      start_thread([this, id, path, computation] { run(id, path, computation); }).detach();
    } catch (...) {
      running_.erase(id);
      throw;
    }
    // The new thread cannot finish before this assignment, because run needs mutex_ to publish.
    entry = computation;
  }
  ++entry->waiters;
  return entry;
}

void SharedWaveforms::run(const std::string& id, const std::string& path,
                          const std::shared_ptr<Computation>& computation) {
  std::optional<Json> wave;
  std::exception_ptr failure;
  try {
    wave = waveform(path, [&computation] { return computation->abandoned.load(); });
    // Stored before the computation leaves the map, so that a request
    // never finds neither.
    waves_.put(id, *wave);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  computation->wave = std::move(wave);
  computation->failure = failure;
  computation->done = true;
  auto entry = running_.find(id);
  // After an abandonment the id may already map to a newer computation, which must stay.
  if (entry != running_.end() && entry->second == computation) running_.erase(entry);
  computation->finished.notify_all();
}

Json SharedWaveforms::wait(const std::string& id, const std::string& path, const std::function<bool()>& gone) {
  if (std::optional<Json> known = waves_.get(id)) return *known;
  std::shared_ptr<Computation> computation = join(id, path);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!computation->finished.wait_for(lock, kGonePoll, [&] { return computation->done; })) {
    // gone runs unlocked so that a slow answer holds up no other request; a result that arrived
    // meanwhile still wins over leaving.
    lock.unlock();
    const bool left = gone && gone();
    lock.lock();
    if (left && !computation->done) {
      // With two waiters, the first to leave lowers the count to 1 and the work goes on; the
      // second reaches 0, which stops and unmaps it, so a later request starts afresh.
      if (--computation->waiters == 0) {
        computation->abandoned = true;
        auto entry = running_.find(id);
        if (entry != running_.end() && entry->second == computation) running_.erase(entry);
      }
      throw Cancelled();
    }
  }
  --computation->waiters;
  if (computation->failure) std::rethrow_exception(computation->failure);
  return *computation->wave;
}

}  // namespace kelvo::media
