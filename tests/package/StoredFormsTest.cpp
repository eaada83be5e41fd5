/*
 * Checks the compression, delta and file-mapping helpers directly, with no package or server
 * around them. Sizes are compared as ratios, so the tests need no exact frame length.
 */
#include <hotlaunch/package/StoredForms.h>

#include <gtest/gtest.h>

#include <string>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Result.h>
#include "support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

// What the frames decode to is checked where clients download them; here, that packing answers.
TEST(StoredFormsTest, FramesAndDeltasAreMadeAndTheSameEachTime) {
  std::string base;
  // The numbers repeat after 10007 steps, as 7919 and 10007 share no factor, so the frame has much
  // to save.
  for (int i = 0; i < 20000; ++i) base += std::to_string(i * 7919 % 10007) + ",";
  std::string target = base;
  // Five characters give way to five others, so base and target differ in one short stretch and
  // the delta can be far smaller than the whole frame.
  target.replace(500, 5, "delta");
  const base::Result<std::string> frame = package::CompressBytes(target, 3);
  ASSERT_TRUE(frame) << frame.ErrorText();
  EXPECT_LT(frame->size(), target.size());
  EXPECT_EQ(package::CompressBytes(target, 3), *frame);
  const base::Result<std::string> delta = package::CompressDelta(base, target, 3);
  ASSERT_TRUE(delta) << delta.ErrorText();
  EXPECT_LT(delta->size(), frame->size() / 4);
}

TEST(StoredFormsTest, AFileThatCannotBeMappedIsRefusedWithItsPathAndReason) {
  testing_support::ScratchFolder scratch;
  ASSERT_TRUE(base::files::WriteAtomically(scratch.Path() / "asset.bin", "bytes"));
  const base::Result<package::MappedFile> mapped = package::MappedFile::Open(scratch.Path() / "asset.bin");
  ASSERT_TRUE(mapped) << mapped.ErrorText();
  EXPECT_EQ(mapped->Bytes(), "bytes");

  const auto missing = scratch.Path() / "missing.bin";
  EXPECT_EQ(package::MappedFile::Open(missing).ErrorText(),
            "cannot open " + missing.string() + ": No such file or directory");
  // An empty file opens as an empty view and is not an error.
  ASSERT_TRUE(base::files::WriteAtomically(scratch.Path() / "empty.bin", ""));
  const base::Result<package::MappedFile> empty = package::MappedFile::Open(scratch.Path() / "empty.bin");
  ASSERT_TRUE(empty) << empty.ErrorText();
  EXPECT_TRUE(empty->Bytes().empty());
}

}  // namespace
