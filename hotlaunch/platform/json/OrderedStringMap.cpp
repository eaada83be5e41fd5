#include <hotlaunch/platform/json/OrderedStringMap.h>

#include <stdexcept>

namespace hotlaunch::json {

OrderedStringMap::OrderedStringMap(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) Add(entry.first, entry.second);
}

void OrderedStringMap::Add(std::string key, Value value) {
  if (Contains(key)) throw std::invalid_argument("An item with the same key has already been added. Key: " + key);
  entries_.emplace_back(std::move(key), std::move(value));
}

void OrderedStringMap::Set(std::string key, Value value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const OrderedStringMap::Value* OrderedStringMap::Find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

}  // namespace hotlaunch::json
