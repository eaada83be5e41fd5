/*
 * Checks the encoders that turn content into zstd frames and into deltas against a base, and the
 * mapping of files into memory. One test works on strings and looks at size and repeatability.
 * Another goes through files, compares the streamed frame with the in-memory one and decodes both
 * results again. The last opens a normal, a missing and an empty file.
 */
#include <hotlaunch/platform/package/forms/StoredForms.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

// What the frames decode to is checked where clients download them; here, that packing answers.
TEST(StoredFormsTest, FramesAndDeltasAreMadeAndTheSameEachTime) {
  std::string base;
  for (int i = 0; i < 20000; ++i) base += std::to_string(i * 7919 % 10007) + ",";
  std::string target = base;
  target.replace(500, 5, "delta");
  const base::Result<std::string> frame = package::CompressBytes(target, 3);
  ASSERT_TRUE(frame) << frame.ErrorText();
  EXPECT_LT(frame->size(), target.size());
  EXPECT_EQ(package::CompressBytes(target, 3), *frame);
  const base::Result<std::string> delta = package::CompressDelta(base, target, 3);
  ASSERT_TRUE(delta) << delta.ErrorText();
  EXPECT_LT(delta->size(), frame->size() / 4);
}

// The streamed encoders rebuild, with the client's decoder, exactly the file; a file from the size
// on where several workers compress it (8 MiB) gives the frame the whole-file encoder makes.
TEST(StoredFormsTest, StreamedFramesAndDeltasRebuildTheirFilesWithTheClientsDecoder) {
  testing_support::ScratchFolder scratch;
  std::string base;
  // Nine MiB puts the file over the 8 MiB mark. The counter is 64 bits wide because i reaches
  // about 1.6 million, and times 7919 that is over 12 billion, beyond 32 bits.
  for (std::uint64_t i = 0; base.size() < (std::size_t{9} << 20); ++i) base += std::to_string(i * 7919 % 100003) + ",";
  std::string target = base;
  // Eight bytes replace eight, so the length stays. The edits sit at 1000, 1000 + 1 MiB and so on,
  // nine in all, which leaves nearly everything for the delta to take from the base.
  for (std::size_t at = 1000; at + 8 < target.size(); at += 1 << 20) target.replace(at, 8, "changed!");
  ASSERT_TRUE(base::files::WriteAtomically(scratch / "base.bin", base));
  ASSERT_TRUE(base::files::WriteAtomically(scratch / "target.bin", target));

  const base::Result<std::int64_t> frameSize =
      package::CompressFileTo(scratch / "target.bin", scratch / "target.zst", 3);
  ASSERT_TRUE(frameSize) << frameSize.ErrorText();
  const std::string frame = *base::files::ReadAll(scratch / "target.zst");
  EXPECT_EQ(static_cast<std::size_t>(*frameSize), frame.size());
  EXPECT_EQ(package::CompressBytes(target, 3), frame);
  const base::Result<std::int64_t> deltaSize =
      package::CompressDeltaTo(scratch / "base.bin", scratch / "target.bin", scratch / "target.delta", 3);
  ASSERT_TRUE(deltaSize) << deltaSize.ErrorText();
  EXPECT_LT(*deltaSize, *frameSize / 20);

  // The loop's base hides the string above, yet base::Sha256 and base::files still resolve,
  // because the lookup of a name before :: ignores variables. The plain frame gets no base; the
  // delta needs the file it was made from.
  for (const auto& [form, base] : std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>{
           {"target.zst", std::nullopt}, {"target.delta", scratch / "base.bin"}}) {
    package::ZstdFileDecoder::Target decoded;
    decoded.decoded = scratch / (form + ".decoded");
    decoded.size = static_cast<std::int64_t>(target.size());
    decoded.sha256 = base::Sha256::Of(target);
    decoded.base = base;
    const base::Status rebuilt = package::ZstdFileDecoder::DecodeWhole(decoded, *base::files::ReadAll(scratch / form));
    EXPECT_TRUE(rebuilt) << form << ": " << rebuilt.ErrorText();
  }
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
  // POSIX mmap refuses a length of zero, so an empty file cannot simply be mapped; Open still has
  // to succeed and give empty bytes.
  ASSERT_TRUE(base::files::WriteAtomically(scratch.Path() / "empty.bin", ""));
  const base::Result<package::MappedFile> empty = package::MappedFile::Open(scratch.Path() / "empty.bin");
  ASSERT_TRUE(empty) << empty.ErrorText();
  EXPECT_TRUE(empty->Bytes().empty());
}

}  // namespace
