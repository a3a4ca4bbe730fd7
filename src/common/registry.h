// A process-wide map that only grows. Every access is one lookup, one
// insertion or one replacement of a single entry, under a short lock of the
// map's own that is never held across file or network work.
#pragma once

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
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  bool contains(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.count(key) != 0;
  }

  // A copy of every entry, taken in one step.
  std::vector<std::pair<Key, Value>> items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

  // Inserts or replaces.
  void put(const Key& key, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Key, Value> entries_;  // guarded by mutex_
};

}  // namespace kelvo
