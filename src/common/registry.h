// A process-wide map that only grows. Every access is one lookup, one
// insertion or one replacement of a single entry, under a short lock of the
// map's own that is never held across file or network work. The map is
// split by key, each part with its lock, so that threads registering many
// songs at once (start-up) seldom wait for one another.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo {

template <typename Key, typename Value>
class Registry {
 public:
  std::optional<Value> get(const Key& key) const {
    const Part& part = part_of(key);
    std::lock_guard<std::mutex> lock(part.mutex);
    auto found = part.entries.find(key);
    if (found == part.entries.end()) return std::nullopt;
    return found->second;
  }

  bool contains(const Key& key) const {
    const Part& part = part_of(key);
    std::lock_guard<std::mutex> lock(part.mutex);
    return part.entries.count(key) != 0;
  }

  // A copy of every entry, taken in one step: every part's lock is held,
  // taken in the parts' order.
  std::vector<std::pair<Key, Value>> items() const {
    std::array<std::unique_lock<std::mutex>, kParts> locks;
    for (std::size_t i = 0; i < kParts; ++i) locks[i] = std::unique_lock<std::mutex>(parts_[i].mutex);
    std::vector<std::pair<Key, Value>> copy;
    for (const Part& part : parts_) copy.insert(copy.end(), part.entries.begin(), part.entries.end());
    return copy;
  }

  // Inserts or replaces. The key is copied before the lock is taken.
  void put(const Key& key, Value value) {
    Part& part = part_of(key);
    Key own_key(key);
    std::lock_guard<std::mutex> lock(part.mutex);
    part.entries.insert_or_assign(std::move(own_key), std::move(value));
  }

 private:
  static constexpr std::size_t kParts = 8;
  struct Part {
    mutable std::mutex mutex;
    std::unordered_map<Key, Value> entries;  // guarded by mutex
  };

  const Part& part_of(const Key& key) const { return parts_[std::hash<Key>{}(key) % kParts]; }
  Part& part_of(const Key& key) { return parts_[std::hash<Key>{}(key) % kParts]; }

  std::array<Part, kParts> parts_;
};

}  // namespace kelvo
