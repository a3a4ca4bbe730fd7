// A map that keeps its keys in insertion order: replacing a value keeps its
// place, erasing closes the gap. Lookups are hashed, so a library of
// thousands of songs loads and lists in linear time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo::library {

template <typename Value>
class InsertionOrderedMap {
 public:
  using Item = std::pair<std::string, Value>;

  Value* find(const std::string& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &items_[found->second].second;
  }
  const Value* find(const std::string& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &items_[found->second].second;
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  // Inserts at the end, or replaces in place.
  Value& put(const std::string& key, Value value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      items_[found->second].second = std::move(value);
      return items_[found->second].second;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(value));
    return items_.back().second;
  }

  void erase(const std::string& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    const std::size_t position = found->second;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    index_.erase(found);
    for (auto& [name, slot] : index_) {
      if (slot > position) --slot;
    }
  }

  std::size_t size() const { return items_.size(); }
  const std::vector<Item>& items() const { return items_; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
  std::unordered_map<std::string, std::size_t> index_;  // key -> position in items_
};

}  // namespace kelvo::library
