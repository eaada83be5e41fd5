#include <hotlaunch/platform/base/Sha256.h>

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(base::Sha256::HexOf("abc"), ABC);
  EXPECT_EQ(base::Sha256::HexOf(""), EMPTY);
  EXPECT_EQ(base::ToHex(base::Sha256::Of("abc")), ABC);
  base::Sha256 pieces;
  pieces.Update("a");
  pieces.Update("bc", 2);
  EXPECT_EQ(pieces.FinishHex(), ABC);
  EXPECT_EQ(pieces.FinishHex(), EMPTY);  // finishing starts over
  pieces.Update("abc");
  pieces.Reset();
  EXPECT_EQ(base::ToHex(pieces.Finish()), EMPTY);
}

TEST(Sha256Test, FilesGiveTheirSizeAndDigestOrNone) {
  testing_support::ScratchFolder folder;
  const auto file = folder.Write("f", "abcdef");
  const auto digest = base::HashFile(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size, 6u);
  EXPECT_EQ(digest->sha256, base::Sha256::Of("abcdef"));
  EXPECT_EQ(base::HashFile(folder / "missing"), std::nullopt);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(base::HashFile(file, &stop), std::nullopt);
}

}  // namespace
