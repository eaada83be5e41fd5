#pragma once

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hotlaunch {

/// A map that enumerates its entries in the order they were added (removal keeps the order of the
/// rest), as the game logic's integer-keyed tables expect.
template <class Key, class Value>
class Dictionary {
 public:
  using Entry = std::pair<Key, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) Add(key, value);
  }

  /// Adds an entry; throws std::invalid_argument for a key that is already present.
  void Add(const Key& key, Value value) {
    if (index_.contains(key)) throw std::invalid_argument("an entry with the same key already exists");
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }

  /// The value of key, added with a default value when absent.
  Value& operator[](const Key& key) {
    auto it = index_.find(key);
    if (it != index_.end()) return entries_[it->second].second;
    Add(key, Value{});
    return entries_.back().second;
  }

  bool Remove(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    index_.erase(it);
    for (auto& [k, p] : index_) {
      if (p > position) --p;
    }
    return true;
  }

  bool ContainsKey(const Key& key) const { return index_.contains(key); }
  std::size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  /// The entry at a position of the enumeration order.
  const Entry& At(std::size_t position) const { return entries_.at(position); }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<Key, std::size_t> index_;
};

}  // namespace hotlaunch
