/*
 * Computes the seeded 64-bit name hash and sizes the slot table. The seed is drawn at each start,
 * so a hash means nothing to another process and must not be stored. The header's lookups take the
 * starting slot from the low bits and the tag from the high 32.
 */
#include <hotlaunch/platform/package/layout/NameIndex.h>

#include <cstring>
#include <random>

namespace hotlaunch::package {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t P0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t P1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t P2 = 0x8ebc6af09c88c6e3ULL;
constexpr std::uint64_t P3 = 0x589965cc75374cc3ULL;

std::uint64_t MakeSeed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device() ^ P2;
}

const std::uint64_t g_seed = MakeSeed();

/// The folded 128-bit product: the mixing step of the wyhash family.
inline std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t Load64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline std::uint64_t Load32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

std::uint64_t NameIndex::Hash(std::string_view name) {
  const char* p = name.data();
  std::size_t n = name.size();
  std::uint64_t h = g_seed ^ Mix(n ^ P0, P1);
  while (n > 16) {
    h = Mix(Load64(p) ^ P2 ^ h, Load64(p + 8) ^ P3);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // The two loads overlap to cover 8 to 16 bytes without a loop: for n = 10 they read bytes 0-7
  // and 2-9.
  if (n >= 8) {
    a = Load64(p);
    b = Load64(p + n - 8);
  } else if (n >= 4) {
    a = Load32(p);
    b = Load32(p + n - 4);
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    a = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }
  return Mix(Mix(a ^ P1 ^ h, b ^ P0 ^ n), P3);
}

void NameIndex::Reset(std::size_t count) {
  // A power of two, so that mask_ can replace a modulo, and at least twice count, so that probes
  // meet an empty slot: count 100 gives 256.
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  size_ = 0;
}

}  // namespace hotlaunch::package
