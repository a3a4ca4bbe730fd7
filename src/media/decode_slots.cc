#include "media/decode_slots.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/cancelled.h"
#include "performance/logical_cores.h"

namespace kelvo::media {
namespace {

constexpr std::chrono::milliseconds kCancelPoll{150};

struct Slots {
  std::mutex mutex;
  std::condition_variable freed;  // signalled when a slot is given back
  std::size_t in_use = 0;         // guarded by mutex; at most decode_slot_count()
};

Slots& slots() {
  // Never destroyed: tools may still end on other threads while the
  // process exits.
  static Slots* const shared = new Slots;
  return *shared;
}

}  // namespace

std::size_t decode_slot_count() {
  static const std::size_t count = static_cast<std::size_t>(performance::logical_cores());
  return count;
}

DecodeSlot::DecodeSlot(const std::function<bool()>& cancelled) {
  const std::size_t limit = decode_slot_count();
  Slots& shared = slots();
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (shared.in_use >= limit) {
    if (cancelled && cancelled()) throw Cancelled();
    shared.freed.wait_for(lock, kCancelPoll);
  }
  ++shared.in_use;
}

DecodeSlot::~DecodeSlot() {
  Slots& shared = slots();
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.in_use;
  }
  shared.freed.notify_one();
}

}  // namespace kelvo::media
