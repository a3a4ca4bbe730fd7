// A recursive mutex that knows whether the calling thread holds it. The
// library finishes a request's work under its lock, but writes files only
// once the outermost holder has let go: a nested step must be able to tell
// that it is nested.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace kelvo {

class OwnedRecursiveMutex {
 public:
  void lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the owner ever stores its own id, so a relaxed read is exact for
  // the calling thread.
  bool held_by_this_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;  // guarded by mutex_
  std::atomic<std::thread::id> owner_{};
};

}  // namespace kelvo
