#include <hotlaunch/platform/base/Memory.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace hotlaunch;

namespace {

// What a block holds before it is readied must be what it holds after, whatever part of it the
// call covers: readying is advice on pages, never a write.
TEST(MemoryTest, ReadyingABlockKeepsEveryByteItHolds) {
  constexpr std::size_t SIZE = (std::size_t{5} << 20) + 123;  // several megabytes, not whole pages
  std::vector<std::uint8_t> block(SIZE);
  for (std::size_t i = 0; i < SIZE; ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
  struct Range {
    std::size_t offset;
    std::size_t bytes;
  };
  // The whole block, an unaligned middle part, one below the size that is advised, and none.
  for (const Range range :
       {Range{0, SIZE}, Range{4097, SIZE - 8000}, Range{3, (std::size_t{1} << 20) - 1}, Range{17, 0}}) {
    base::PrepareForWriting(block.data() + range.offset, range.bytes);
  }
  base::PrepareForWriting(nullptr, SIZE);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < SIZE; ++i) changed += block[i] == static_cast<std::uint8_t>(i * 131 + 7) ? 0 : 1;
  EXPECT_EQ(changed, 0u);
}

TEST(MemoryTest, ReserveForWritingKeepsTheElementsAndMakesRoomForTheCount) {
  std::vector<std::uint64_t> values{1, 2, 3};
  base::ReserveForWriting(values, std::size_t{1} << 18);  // two megabytes of elements
  ASSERT_GE(values.capacity(), std::size_t{1} << 18);
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3}));
  const std::uint64_t* data = values.data();
  values.resize(std::size_t{1} << 18, 9);
  EXPECT_EQ(values.data(), data);  // filled to the count without growing again
  EXPECT_EQ(values[2], 3u);
  EXPECT_EQ(values.back(), 9u);
}

}  // namespace
