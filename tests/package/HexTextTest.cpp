/*
 * Holds each form of the SHA-256 hex parse to the same answers: the form under test is selected
 * first, then one good digest must survive the round trip and damaged ones must be refused.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tests/support/ScanForms.h"

using namespace hotlaunch;

namespace {

// Under each form of the digest parse this build has (vector and portable on x86-64).
class ParseSha256Hex : public testing::TestWithParam<package::kernels::Form> {};

TEST_P(ParseSha256Hex, TakesExactly64LowerCaseHexDigitsWhereverAByteSits) {
  const package::kernels::ScopedForm form(GetParam());
  const std::string good = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
  auto digest = package::ParseSha256Hex(good);
  ASSERT_TRUE(digest);
  EXPECT_EQ(base::ToHex(*digest), good);
  // Byte 5 comes from characters 10 and 11, "55"; bytes 15 and 31 end the two halves of the text.
  EXPECT_EQ((*digest)[0], 0x00);
  EXPECT_EQ((*digest)[5], 0x55);
  EXPECT_EQ((*digest)[15], 0xff);
  EXPECT_EQ((*digest)[31], 0x10);

  // Every other byte value, at every position, spoils the whole digest.
  for (int byte = 0; byte < 256; ++byte) {
    // Values from 128 up may turn negative here; they fail both range checks and so are tested
    // too.
    const char c = static_cast<char>(byte);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) continue;
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] = c;
      ASSERT_FALSE(package::ParseSha256Hex(bad)) << "byte " << byte << " at " << at;
    }
  }
  // Lengths 63, 65 and 0.
  EXPECT_FALSE(package::ParseSha256Hex(good.substr(1)));
  EXPECT_FALSE(package::ParseSha256Hex(good + "0"));
  EXPECT_FALSE(package::ParseSha256Hex(""));
}

INSTANTIATE_TEST_SUITE_P(ScanForms, ParseSha256Hex, testing::ValuesIn(testing_support::ScanForms()),
                         testing_support::ScanFormName);

}  // namespace
