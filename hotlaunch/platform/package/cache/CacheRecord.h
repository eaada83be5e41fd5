#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hotlaunch/platform/base/Parallel.h>
#include <hotlaunch/platform/package/layout/NameIndex.h>

namespace hotlaunch::package {

/// Which content files of a cache are durable and verified, with their sizes: a map from file
/// name to size. Entries live back to back in one buffer (size, name length, name bytes) and a
/// NameIndex points straight at them, so a record of 100,000 files loads without an allocation
/// per file and a lookup touches two places in memory: its index slot and its entry. Iterating
/// visits the entries in the order they were first set.
class CacheRecord {
 public:
  CacheRecord() = default;
  CacheRecord(std::initializer_list<std::pair<std::string_view, std::int64_t>> entries);

  /// Sizes the record for count entries of about nameBytes bytes of names in all (it keeps
  /// working beyond).
  void Reserve(std::size_t count, std::size_t nameBytes = 0);
  /// Adds a file or changes its size.
  void Set(std::string_view name, std::int64_t size) { SetHashed(name, size, NameIndex::Hash(name)); }
  /// Set for many files in order (a later one wins), with the index's slots loaded ahead.
  struct Pending {
    std::string_view name;
    std::int64_t size;
    std::uint64_t hash;  // NameIndex::Hash(name)
  };
  void SetAll(const std::vector<Pending>& files);

  /// The size recorded for a file, or none.
  std::optional<std::int64_t> Find(std::string_view name) const { return Find(name, NameIndex::Hash(name)); }
  std::optional<std::int64_t> Find(std::string_view name, std::uint64_t hash) const;
  bool Contains(std::string_view name) const { return Find(name).has_value(); }
  bool Contains(std::string_view name, std::int64_t size) const { return Find(name) == size; }
  /// For each i below count, whether the record holds nameOf(i) with the size sizeOf(i). Made in
  /// batches that load ahead, which hides most of the memory latency of a large record; a long
  /// list in pieces on several threads, so nameOf and sizeOf must be safe to call from any thread.
  template <class NameOf, class SizeOf>
  std::vector<bool> ContainsEach(std::size_t count, const NameOf& nameOf, const SizeOf& sizeOf) const;

  /// Removes every entry for which drop(name) is true.
  template <class Drop>
  void EraseIf(const Drop& drop);

  std::size_t Size() const { return index_.Size(); }
  bool Empty() const { return Size() == 0; }

  /// Visits (name, size) pairs; the names view the record and change with it.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<std::string_view, std::int64_t>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    Iterator() = default;
    Iterator(const CacheRecord* record, std::size_t offset) : record_(record), offset_(offset) {}
    value_type operator*() const { return {record_->NameAt(offset_), record_->SizeAt(offset_)}; }
    Iterator& operator++() {
      offset_ += HEADER + record_->NameAt(offset_).size();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return offset_ == other.offset_; }

   private:
    const CacheRecord* record_ = nullptr;
    std::size_t offset_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, entries_.size()}; }

  /// The same files with the same sizes, in any order.
  bool operator==(const CacheRecord& other) const;

 private:
  // An entry: its size (8 bytes), its name's length (4 bytes), the name.
  static constexpr std::size_t HEADER = 12;

  void SetHashed(std::string_view name, std::int64_t size, std::uint64_t hash);
  void Reindex(std::size_t capacity);
  std::int64_t SizeAt(std::size_t offset) const {
    std::int64_t size;
    std::memcpy(&size, entries_.data() + offset, sizeof size);
    return size;
  }
  std::string_view NameAt(std::size_t offset) const {
    std::uint32_t length;
    std::memcpy(&length, entries_.data() + offset + 8, sizeof length);
    return {entries_.data() + offset + HEADER, length};
  }
  auto KeyOf() const {
    return [this](std::uint32_t offset) { return NameAt(offset); };
  }

  std::string entries_;
  NameIndex index_;
};

template <class NameOf, class SizeOf>
std::vector<bool> CacheRecord::ContainsEach(std::size_t count, const NameOf& nameOf, const SizeOf& sizeOf) const {
  // A lookup reads its slot, then the entry the slot points at: two loads that depend on each
  // other and miss the caches on a large record. A batch issues each level's loads for all its
  // lookups before it waits on any of them; a long list is looked up in pieces on threads of their
  // own, each writing its own bytes of the answer.
  constexpr std::size_t BATCH = 16;
  std::vector<unsigned char> held(count, 0);
  auto lookUp = [&](std::size_t from, std::size_t to) {
    std::uint64_t hashes[BATCH];
    for (std::size_t start = from; start < to; start += BATCH) {
      const std::size_t n = to - start < BATCH ? to - start : BATCH;
      for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = NameIndex::Hash(nameOf(start + i));
        index_.Prefetch(hashes[i]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t candidate = index_.Candidate(hashes[i]);
        if (candidate != NameIndex::NONE) __builtin_prefetch(entries_.data() + candidate);
      }
      for (std::size_t i = 0; i < n; ++i)
        held[start + i] = Find(nameOf(start + i), hashes[i]) == sizeOf(start + i) ? 1 : 0;
    }
  };
  constexpr std::size_t PIECE = 16384;
  const std::size_t pieces = std::min<std::size_t>(base::PartsFor(4), count / PIECE + 1);
  const std::size_t perPiece = (count + pieces - 1) / pieces;
  base::RunParts(pieces, [&](std::size_t piece) {
    const std::size_t from = std::min(count, piece * perPiece);
    lookUp(from, std::min(count, from + perPiece));
  });
  return std::vector<bool>(held.begin(), held.end());
}

template <class Drop>
void CacheRecord::EraseIf(const Drop& drop) {
  std::string kept;
  kept.reserve(entries_.size());
  std::size_t removed = 0;
  for (std::size_t offset = 0; offset < entries_.size();) {
    const std::size_t next = offset + HEADER + NameAt(offset).size();
    if (drop(NameAt(offset))) {
      ++removed;
    } else {
      kept.append(entries_, offset, next - offset);
    }
    offset = next;
  }
  if (removed == 0) return;
  entries_ = std::move(kept);
  Reindex(Size() - removed);
}

}  // namespace hotlaunch::package
