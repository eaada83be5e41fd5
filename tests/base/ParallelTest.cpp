#include <hotlaunch/platform/base/Parallel.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace hotlaunch;

namespace {

// Mapping the pages of a block writes within the block only, one zero a page, whatever the
// number of parts and however the block ends.
TEST(ParallelTest, FaultInPartsWritesOnlyWithinItsBlocks) {
  constexpr unsigned char FILL = 0xa5;
  constexpr std::size_t PAGE = 4096;
  for (const std::size_t parts : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    std::vector<unsigned char> storage(40 * PAGE, FILL);
    const std::size_t firstAt = 100;
    const std::size_t firstSize = 9 * PAGE + 17;
    const std::size_t secondAt = 20 * PAGE + 1;
    const std::size_t secondSize = PAGE - 2;
    base::FaultInParts({{storage.data() + firstAt, firstSize}, {storage.data() + secondAt, secondSize}}, parts);
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < storage.size(); ++i) {
      const bool inFirst = i >= firstAt && i < firstAt + firstSize;
      const bool inSecond = i >= secondAt && i < secondAt + secondSize;
      if (storage[i] == FILL) continue;
      EXPECT_TRUE(inFirst || inSecond) << "byte " << i << " with " << parts << " parts";
      ++zeros;
    }
    EXPECT_EQ(zeros, 10u + 1u) << parts << " parts";  // every page begun in each block, once
  }
}

}  // namespace
