/*
 * Checks the compressed form of a manifest: encoding, decoding within a size limit, and refusal of
 * input that is not one complete frame. A sample manifest of 200 files is built, finalized and
 * serialized, and its text is what the tests start from. Encoded text goes back through the strict
 * decoder and through the function that also takes plain text. The refusal table pairs each bad
 * frame with a limit and with words its error has to contain.
 */
#include <hotlaunch/platform/package/forms/StoredManifest.h>

#include <gtest/gtest.h>

#include <zstd.h>

#include <string>

#include <hotlaunch/platform/package/forms/StoredForms.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

using namespace hotlaunch;

namespace {

std::string SampleManifestText() {
  package::PackageManifest manifest;
  manifest.packageName = "P";
  manifest.packageVersion = "1";
  for (int i = 0; i < 200; ++i) {
    package::ManifestFile file;
    // Byte b of file i is i * 31 + b * 7, cut to 8 bits: i = 1, b = 2 gives 45, and i = 9, b = 0
    // gives 279 - 256 = 23. As 31 is odd, the first byte differs for all 200 files, so no two
    // hashes are equal.
    for (std::size_t b = 0; b < file.sha256.size(); ++b) file.sha256[b] = static_cast<std::uint8_t>(i * 31 + b * 7);
    file.size = 1000 + i;
    file.fileName = package::PackageLayout::ContentFileName(file.sha256, "bin");
    manifest.files.push_back(file);
    manifest.assets.push_back({"Assets/a" + std::to_string(i) + ".bin", static_cast<std::uint32_t>(i)});
  }
  EXPECT_TRUE(manifest.Finalize());
  return manifest.Serialize();
}

/// One frame without its decoded size in the header.
std::string FrameWithoutSize(const std::string& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // Given all input in one call with ZSTD_e_end, zstd knows the size and would write it; this flag
  // keeps it out of the header and has to be set before compression starts.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  frame.resize(out.pos);
  return frame;
}

TEST(StoredManifest, DecodesToTheManifestItStoresAndIsFarSmaller) {
  const std::string text = SampleManifestText();
  const auto stored = package::EncodeStoredManifest(text);
  ASSERT_TRUE(stored) << stored.ErrorText();
  EXPECT_LT(stored->size(), text.size() / 2);
  EXPECT_LE(stored->size(), package::StoredManifestBound(text.size()));
  EXPECT_EQ(package::DecodeStoredManifest(*stored, text.size()), text);
  EXPECT_EQ(package::ManifestBytesOf(*stored, text.size()), text);
  // Plain bytes are taken as they are.
  EXPECT_EQ(package::ManifestBytesOf(text, text.size()), text);
  EXPECT_EQ(package::StoredManifestFileName("P_1.manifest"), "P_1.manifest.zst");
}

// A client that reads only the plain form refuses a stored form served in its place: it is no
// manifest text, so it is never taken for one.
TEST(StoredManifest, IsRefusedByTheParserOfPlainManifests) {
  const auto stored = package::EncodeStoredManifest(SampleManifestText());
  ASSERT_TRUE(stored);
  const auto parsed = package::PackageManifest::Parse(*stored);
  EXPECT_FALSE(parsed);
  EXPECT_FALSE(parsed.ErrorText().empty());
}

TEST(StoredManifest, RefusesEveryFrameThatIsNotExactlyOneManifestWithinTheLimit) {
  const std::string text = SampleManifestText();
  const std::string stored = *package::EncodeStoredManifest(text);
  // Each limit lets the named reason be the one met. Two frames get 2 * text.size(), so their sum
  // would fit and the second frame itself is at fault; the zeros are 1,048,576 bytes against a
  // limit of 524,288.
  const struct {
    const char* name;
    std::string frame;
    std::uint64_t limit;
    const char* reason;
  } rows[] = {
      {"larger than the limit", stored, text.size() - 1, "more than the limit"},
      {"cut short", stored.substr(0, stored.size() - 10), text.size(), "damaged"},
      {"bytes after the frame", stored + "trailing", text.size(), "bytes after its frame"},
      {"two frames", stored + stored, 2 * text.size(), "bytes after its frame"},
      {"no decoded size", FrameWithoutSize(text), text.size(), "does not name its decoded size"},
      {"not zstd", text, text.size(), "not a zstd frame"},
      {"empty", std::string(), text.size(), "not a zstd frame"},
      {"a small frame of a large run of zeros", *package::CompressBytes(std::string(std::size_t{1} << 20, '\0'), 19),
       std::size_t{1} << 19, "more than the limit"},
  };
  for (const auto& row : rows) {
    const auto decoded = package::DecodeStoredManifest(row.frame, row.limit);
    EXPECT_FALSE(decoded) << row.name;
    EXPECT_NE(decoded.ErrorText().find(row.reason), std::string::npos) << row.name << ": " << decoded.ErrorText();
  }
  // A frame whose content is damaged inside (its checksum catches it).
  std::string flipped = stored;
  // One bit changes and the length stays. The check below fails only if the original text comes
  // back.
  flipped[flipped.size() / 2] ^= 0x40;
  EXPECT_FALSE(package::DecodeStoredManifest(flipped, text.size()) == text);
}

}  // namespace
