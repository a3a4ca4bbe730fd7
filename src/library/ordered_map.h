// A map that keeps its keys in insertion order: replacing a value keeps its
// place, erasing closes the gap. Lookups are hashed, so a library of
// thousands of songs loads and lists in linear time. Each key is held once:
// the index views the keys of the items, which a deque never moves while
// items are only added or replaced.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kelvo::library {

template <typename Value>
class InsertionOrderedMap {
 public:
  using Item = std::pair<std::string, Value>;

  InsertionOrderedMap() = default;
  // Copies and moves would leave the index viewing the other map's keys.
  InsertionOrderedMap(const InsertionOrderedMap&) = delete;
  InsertionOrderedMap& operator=(const InsertionOrderedMap&) = delete;

  Value* find(std::string_view key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &items_[found->second].second;
  }
  const Value* find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &items_[found->second].second;
  }
  bool contains(std::string_view key) const { return index_.count(key) != 0; }
  // The key's place in insertion order; nullopt when absent.
  std::optional<std::size_t> position(std::string_view key) const {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  // The map's own copy of `key` (empty when absent): valid until the key
  // is erased or the map cleared, as the index's views are.
  std::string_view stored_key(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? std::string_view() : found->first;
  }

  // Inserts at the end, or replaces in place.
  // The item goes in first, so that a new key (start-up puts tens of
  // thousands) is hashed once, by the index taking the item's own key.
  Value& put(const std::string& key, Value value) {
    items_.emplace_back(key, std::move(value));
    std::pair<typename Index::iterator, bool> indexed;
    try {
      indexed = index_.emplace(items_.back().first, items_.size() - 1);
    } catch (...) {
      items_.pop_back();
      throw;
    }
    if (indexed.second) return items_.back().second;
    Value& kept = items_[indexed.first->second].second;
    kept = std::move(items_.back().second);
    items_.pop_back();
    return kept;
  }

  void erase(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    const std::size_t position = found->second;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    // Erasing moves items, and with them the keys the index views.
    reindex();
  }

  // Erases every key of `keys` (a set with count()) in one pass; returns
  // how many were here.
  template <typename Keys>
  std::size_t erase_all(const Keys& keys) {
    const std::size_t before = items_.size();
    std::erase_if(items_, [&keys](const Item& item) { return keys.count(item.first) != 0; });
    if (items_.size() != before) reindex();
    return before - items_.size();
  }

  void clear() {
    index_.clear();
    items_.clear();
  }

  // Room in the index for `count` keys: a map filled with tens of thousands
  // at once is then never rehashed on the way.
  void reserve(std::size_t count) { index_.reserve(count); }

  std::size_t size() const { return items_.size(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void reindex() {
    index_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
  }

  std::deque<Item> items_;
  using Index = std::unordered_map<std::string_view, std::size_t>;
  Index index_;  // views of items_' keys -> position
};

}  // namespace kelvo::library
