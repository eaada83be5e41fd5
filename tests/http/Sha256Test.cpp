/*
 * Compares the SHA-256 helper with known digests, fed by whole strings, by pieces and by files.
 */
#include "platform/http/Sha256.h"

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"

namespace {

constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(http::Sha256::OfBytes("abc"), ABC);
  EXPECT_EQ(http::Sha256::OfBytes(""), EMPTY);
  // Splitting "abc" into "a" and "bc" must not change the digest.
  http::Sha256 pieces;
  pieces.Update("a");
  pieces.Update("bc");
  EXPECT_EQ(pieces.FinishHex(), ABC);
  EXPECT_EQ(pieces.FinishHex(), EMPTY);  // finishing starts over
}

TEST(Sha256Test, FilesWholeOrPrefix) {
  testing_support::ScratchFolder folder;
  const auto file = folder.Write("f", "abcdef");
  // Only the first three of the six bytes count, so the digest is that of "abc".
  EXPECT_EQ(http::Sha256::OfFile(file, 3), ABC);
  EXPECT_EQ(http::Sha256::OfFile(file), http::Sha256::OfBytes("abcdef"));
  EXPECT_EQ(http::Sha256::OfFile(file, 7), std::nullopt);  // shorter than asked
  EXPECT_EQ(http::Sha256::OfFile(folder / "missing"), std::nullopt);
}

}  // namespace
