/*
 * Pins down the byte format of AOT images by encoding a sample, damaging the bytes and checking
 * the code that decoding returns. Offsets in the damage cases are counted by hand from the layout
 * of SAMPLE, so a change to the sample or the format must be carried through to them. Cases that
 * alter the payload on purpose reseal it first, so that the decoder gets past size and checksum to
 * the check under test.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <hotlaunch/platform/hotload/AotImage.h>

using namespace hotlaunch;

namespace {

using hotload::AotImage;
using hotload::LoadImageErrorCode;

// Encoded, the 20-byte header is followed by a 2-byte name length at 20, the 11 name bytes at 22,
// the entry count at 33, then each entry behind its own 2-byte length. The short "x" comes last so
// that a case can cut it off as exactly 3 bytes.
const AotImage SAMPLE{"System.Core", {"System.Linq.Enumerable::Where<int>", "x"}};

// Writes little-endian whatever the host's byte order, low byte first: 0x01020304 becomes 04 03 02
// 01. The four bytes must already exist, since the string is not grown.
void PutU32At(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

/// Rewrites the header's payload size and checksum after a change to the payload.
void Reseal(std::string& bytes) {
  const std::string payload = bytes.substr(20);
  PutU32At(bytes, 12, static_cast<std::uint32_t>(payload.size()));
  PutU32At(bytes, 16, hotload::Crc32(payload));
}

TEST(AotImageTest, Crc32IsTheZlibChecksum) {
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(hotload::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(hotload::Crc32(""), 0u);
}

TEST(AotImageTest, EncodedImageDecodesToTheSameImage) {
  const std::string bytes = hotload::EncodeAotImage(SAMPLE);
  EXPECT_TRUE(bytes.starts_with("HLAOTIMG"));
  AotImage decoded;
  ASSERT_EQ(hotload::DecodeAotImage(bytes, decoded), LoadImageErrorCode::Ok);
  EXPECT_EQ(decoded, SAMPLE);

  // Decoding into the object that still holds SAMPLE also shows that old entries are replaced, not
  // added to.
  const AotImage noEntries{"mscorlib", {}};
  ASSERT_EQ(hotload::DecodeAotImage(hotload::EncodeAotImage(noEntries), decoded), LoadImageErrorCode::Ok);
  EXPECT_EQ(decoded, noEntries);
}

TEST(AotImageTest, EncodingRefusesWhatTheFormatCannotCarry) {
  EXPECT_THROW(hotload::EncodeAotImage({"", {}}), std::invalid_argument);
  EXPECT_THROW(hotload::EncodeAotImage({"Sys tem", {}}), std::invalid_argument);
  EXPECT_THROW(hotload::EncodeAotImage({std::string(256, 'a'), {}}), std::invalid_argument);
  EXPECT_THROW(hotload::EncodeAotImage({"System", {""}}), std::invalid_argument);
  EXPECT_THROW(hotload::EncodeAotImage({"System", {std::string(65536, 'e')}}), std::invalid_argument);
  // The longest name and entry that still fit, one byte below the lengths refused above.
  EXPECT_NO_THROW(hotload::EncodeAotImage({std::string(255, 'a'), {std::string(65535, 'e')}}));
}

TEST(AotImageTest, EveryTruncationIsABadImage) {
  const std::string bytes = hotload::EncodeAotImage(SAMPLE);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    // The preset name shows that a failed decode leaves the output as it was.
    AotImage decoded{"untouched", {}};
    EXPECT_EQ(hotload::DecodeAotImage(bytes.substr(0, size), decoded), LoadImageErrorCode::BadImageFormat) << size;
    EXPECT_EQ(decoded.assemblyName, "untouched");
  }
}

TEST(AotImageTest, DamagedImagesAreRefused) {
  const std::string good = hotload::EncodeAotImage(SAMPLE);
  auto changed = [&](auto change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    LoadImageErrorCode code;
  };
  // The flipped byte 25 turns the "t" of "System.Core" into "T", still a fine name, so the
  // checksum has to catch it. The version cases expect their own code, which tells a newer format
  // from damage.
  const Case cases[] = {
      {"empty", "", LoadImageErrorCode::BadImageFormat},
      {"other file", std::string("MZ\x90\0", 4) + std::string(60, '\0'), LoadImageErrorCode::BadImageFormat},
      {"magic case", changed([](std::string& b) { b[0] = 'h'; }), LoadImageErrorCode::BadImageFormat},
      {"version 2", changed([](std::string& b) { b[8] = 2; }), LoadImageErrorCode::UnsupportedFormatVersion},
      {"version 0", changed([](std::string& b) { b[8] = 0; }), LoadImageErrorCode::UnsupportedFormatVersion},
      {"flags set", changed([](std::string& b) { b[10] = 1; }), LoadImageErrorCode::BadImageFormat},
      {"payload byte flipped", changed([](std::string& b) { b[25] = static_cast<char>(b[25] ^ 0x20); }),
       LoadImageErrorCode::BadImageFormat},
      {"trailing byte", good + "x", LoadImageErrorCode::BadImageFormat},
      {"trailing byte counted", changed([](std::string& b) {
         b += "x";
         Reseal(b);
       }),
       LoadImageErrorCode::BadImageFormat},
      {"name too long for payload", changed([](std::string& b) {
         // The low byte of the name length becomes 255, far more than the payload holds.
         b[20] = static_cast<char>(0xff);
         Reseal(b);
       }),
       LoadImageErrorCode::BadImageFormat},
      {"name with a space", changed([](std::string& b) {
         // Offset 6 in the name is the dot of "System.Core".
         b[22 + 6] = ' ';
         Reseal(b);
       }),
       LoadImageErrorCode::BadImageFormat},
      {"huge entry count", changed([](std::string& b) {
         // The count sits right after the 11 name bytes; the decoder must refuse it by the bytes
         // that remain.
         PutU32At(b, 22 + 11, 0xffffffffu);
         Reseal(b);
       }),
       LoadImageErrorCode::BadImageFormat},
      {"empty entry", changed([](std::string& b) {
         // Swaps the 3 bytes of "x" for a zero length with no text after it.
         b = b.substr(0, b.size() - 3) + std::string("\0\0", 2);
         Reseal(b);
       }),
       LoadImageErrorCode::BadImageFormat},
  };
  for (const Case& c : cases) {
    AotImage decoded;
    EXPECT_EQ(hotload::DecodeAotImage(c.bytes, decoded), c.code) << c.what;
  }
}

}  // namespace
