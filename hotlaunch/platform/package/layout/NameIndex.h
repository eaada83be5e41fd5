#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hotlaunch::package {

/// An open-addressing index from names to positions in an array the caller owns (manifest
/// entries, cache record entries). It stores no names: a slot holds 32 bits of the name's hash and
/// the position, and the caller's keyOf(position) gives the name back to compare. One flat array,
/// no allocation per entry, and most misses are decided on the hash bits alone.
///
/// The hash is keyed with a per-process random seed, so that names chosen from outside cannot be
/// made to collide on purpose.
class NameIndex {
 public:
  static constexpr std::uint32_t NONE = 0xffffffffu;

  static std::uint64_t Hash(std::string_view name);

  /// Empties the index and sizes it for count names without growing.
  void Reset(std::size_t count);
  std::size_t Size() const { return size_; }
  /// How many names fit before the index grows.
  std::size_t Capacity() const { return slots_.size() / 2; }

  /// The position of name, or NONE.
  template <class KeyOf>
  std::uint32_t Find(std::string_view name, std::uint64_t hash, const KeyOf& keyOf) const {
    if (slots_.empty()) return NONE;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) return NONE;
      if (static_cast<std::uint32_t>(entry >> 32) == tag) {
        const auto position = static_cast<std::uint32_t>(entry) - 1;
        if (keyOf(position) == name) return position;
      }
    }
  }
  template <class KeyOf>
  std::uint32_t Find(std::string_view name, const KeyOf& keyOf) const {
    return Find(name, Hash(name), keyOf);
  }

  /// Adds name at position unless the index holds it already; returns the position it had, or
  /// NONE when it was added.
  template <class KeyOf>
  std::uint32_t Insert(std::string_view name, std::uint64_t hash, std::uint32_t position, const KeyOf& keyOf) {
    assert(position < NONE - 1);
    if ((size_ + 1) * 2 > slots_.size()) Grow(keyOf);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & mask_;
    for (;; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) break;
      if (static_cast<std::uint32_t>(entry >> 32) == tag) {
        const auto existing = static_cast<std::uint32_t>(entry) - 1;
        if (keyOf(existing) == name) return existing;
      }
    }
    slots_[slot] = (std::uint64_t{tag} << 32) | (std::uint64_t{position} + 1);
    ++size_;
    return NONE;
  }

  /// The position of the first entry whose hash bits match, without comparing names, or NONE:
  /// the position a Find of this hash will most likely compare against, to load ahead.
  std::uint32_t Candidate(std::uint64_t hash) const {
    if (slots_.empty()) return NONE;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) return NONE;
      if (static_cast<std::uint32_t>(entry >> 32) == tag) return static_cast<std::uint32_t>(entry) - 1;
    }
  }

  /// Hints the processor to load the slot a hash starts at, for lookups made in batches.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }

 private:
  template <class KeyOf>
  void Grow(const KeyOf& keyOf) {
    std::vector<std::uint64_t> old = std::move(slots_);
    Reset(size_ * 2 + 8);
    for (std::uint64_t entry : old) {
      if (entry == 0) continue;
      const auto position = static_cast<std::uint32_t>(entry) - 1;
      std::size_t slot = Hash(keyOf(position)) & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = entry;
      ++size_;
    }
  }

  std::vector<std::uint64_t> slots_;  // 0: empty; else hash tag << 32 | (position + 1)
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace hotlaunch::package
