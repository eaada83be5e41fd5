/*
 * Fills, searches and compares a record whose entry buffer and index must change together, since
 * the index reads names back from the buffer by offset. Sets go through SetHashed, which appends
 * an entry before asking the index whether the name is already there. Reindex rebuilds the index
 * from the buffer alone, after an erase or when more room is reserved.
 */
#include <hotlaunch/platform/package/cache/CacheRecord.h>

#include <algorithm>
#include <stdexcept>

namespace hotlaunch::package {

CacheRecord::CacheRecord(std::initializer_list<std::pair<std::string_view, std::int64_t>> entries) {
  Reserve(entries.size());
  for (const auto& [name, size] : entries) Set(name, size);
}

void CacheRecord::Reserve(std::size_t count, std::size_t nameBytes) {
  entries_.reserve(count * HEADER + nameBytes);
  if (index_.Capacity() < count) Reindex(count);
}

void CacheRecord::SetHashed(std::string_view name, std::int64_t size, std::uint64_t hash) {
  const std::size_t offset = entries_.size();
  // Offsets are 32-bit in the index (and NONE is reserved): about 40 million file names.
  if (offset + HEADER + name.size() >= NameIndex::NONE - 1) throw std::length_error("cache record too large");
  const auto length = static_cast<std::uint32_t>(name.size());
  char header[HEADER];
  std::memcpy(header, &size, 8);
  std::memcpy(header + 8, &length, 4);
  entries_.append(header, HEADER);
  entries_.append(name);
  const std::uint32_t existing = index_.Insert(NameAt(offset), hash, static_cast<std::uint32_t>(offset), KeyOf());
  // A known name keeps its first entry: after "ab" at offset 0, a second "ab" lands at 14 (12 +
  // 2), is cut off again, and its size overwrites bytes 0 to 7.
  if (existing != NameIndex::NONE) {
    entries_.resize(offset);
    std::memcpy(entries_.data() + existing, &size, 8);
  }
}

void CacheRecord::SetAll(const std::vector<Pending>& files) {
  std::size_t nameBytes = 0;
  for (const Pending& file : files) nameBytes += file.name.size();
  // entries_.size() already includes the present headers, so this reserves slightly too much,
  // never too little.
  Reserve(Size() + files.size(), entries_.size() + nameBytes);
  constexpr std::size_t AHEAD = 16;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i + AHEAD < files.size()) index_.Prefetch(files[i + AHEAD].hash);
    SetHashed(files[i].name, files[i].size, files[i].hash);
  }
}

std::optional<std::int64_t> CacheRecord::Find(std::string_view name, std::uint64_t hash) const {
  const std::uint32_t offset = index_.Find(name, hash, KeyOf());
  if (offset == NameIndex::NONE) return std::nullopt;
  return SizeAt(offset);
}

bool CacheRecord::operator==(const CacheRecord& other) const {
  // Names are unique within a record, so with equal counts a one-way check is enough.
  if (Size() != other.Size()) return false;
  for (const auto& [name, size] : *this) {
    if (other.Find(name) != size) return false;
  }
  return true;
}

void CacheRecord::Reindex(std::size_t capacity) {
  // Size() reads the index, so it must be taken before Reset.
  index_.Reset(std::max(Size(), capacity));
  for (std::size_t offset = 0; offset < entries_.size(); offset += HEADER + NameAt(offset).size()) {
    const std::string_view name = NameAt(offset);
    index_.Insert(name, NameIndex::Hash(name), static_cast<std::uint32_t>(offset), KeyOf());
  }
}

}  // namespace hotlaunch::package
