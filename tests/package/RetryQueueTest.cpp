// The order a download's files start in while their preparation runs in chunks side by side: a
// chunk that ends early must not let files start before those of an earlier chunk are prepared.
#include <cstddef>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <hotlaunch/platform/package/transfer/detail/DownloaderParts.h>

using namespace hotlaunch;
using package::detail::RetryQueue;

namespace {

std::vector<std::size_t> StartAll(RetryQueue& queue) {
  std::vector<std::size_t> started;
  while (const std::optional<std::size_t> index = queue.Next()) started.push_back(*index);
  return started;
}

TEST(RetryQueueTest, FilesStartInOrderOnlyOnceEveryEarlierChunkIsPrepared) {
  RetryQueue queue(6, 0);
  queue.Begin({5, 4, 3, 2, 1, 0});
  queue.PreparationBegun(2);
  queue.PreparationBegun(4);
  queue.PreparationBegun(6);
  EXPECT_EQ(queue.HandedUpTo(), 6u);
  EXPECT_EQ(queue.FilesPreparing(), 6u);

  // The last chunk, then the middle one, end first: nothing may start yet.
  queue.Prepared(6);
  queue.Prepared(4);
  EXPECT_EQ(queue.PreparedUpTo(), 0u);
  EXPECT_EQ(StartAll(queue), std::vector<std::size_t>{});
  EXPECT_TRUE(queue.HasWaiting());

  queue.Prepared(2);
  EXPECT_EQ(queue.PreparedUpTo(), 6u);
  EXPECT_EQ(queue.ChunksPreparing(), 0u);
  EXPECT_EQ(StartAll(queue), (std::vector<std::size_t>{5, 4, 3, 2, 1, 0}));
  EXPECT_FALSE(queue.HasWaiting());

  // A file to try again waits, though every file has started once.
  queue.Again(3);
  EXPECT_TRUE(queue.HasWaiting());
  EXPECT_EQ(StartAll(queue), std::vector<std::size_t>{3});
}

TEST(RetryQueueTest, ANewRunForgetsTheChunksOfTheOldOne) {
  RetryQueue queue(4, 0);
  queue.Begin({0, 1, 2, 3});
  queue.PreparationBegun(2);
  queue.PreparationBegun(4);
  queue.Prepared(4);  // the old run's late chunk; its earlier one never ends

  queue.Begin({2, 3});
  EXPECT_EQ(queue.ChunksPreparing(), 0u);
  EXPECT_EQ(queue.HandedUpTo(), 0u);
  queue.PreparationBegun(2);
  queue.Prepared(2);
  EXPECT_EQ(StartAll(queue), (std::vector<std::size_t>{2, 3}));
}

}  // namespace
