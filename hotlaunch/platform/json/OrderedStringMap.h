#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hotlaunch::json {

/// A map of string keys to string-or-null values that keeps its entries in the order they were
/// added; that order is the order of the members when it is written as JSON. Keys are unique.
class OrderedStringMap {
 public:
  using Value = std::optional<std::string>;
  using Entry = std::pair<std::string, Value>;

  OrderedStringMap() = default;
  /// Throws std::invalid_argument for a key given twice.
  OrderedStringMap(std::initializer_list<Entry> entries);

  /// Appends an entry; throws std::invalid_argument when the key is already there.
  void Add(std::string key, Value value);
  /// Replaces the value of a key where it stands, or appends a new entry.
  void Set(std::string key, Value value);
  /// The value of a key, or null when the key is absent.
  const Value* Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  std::size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const OrderedStringMap&, const OrderedStringMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace hotlaunch::json
