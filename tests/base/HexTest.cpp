#include <hotlaunch/platform/base/Hex.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace hotlaunch;

namespace {

TEST(HexTest, FromHexTakesExactlyPairsOfDigitsOfEitherCase) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // none: refused with error
    std::string error;
  };
  const Case cases[] = {
      {"", std::string(), ""},
      {"00ff7f", std::string("\x00\xff\x7f", 3), ""},
      {"ABcd", std::string("\xab\xcd"), ""},
      {"0", std::nullopt, "an odd number of hexadecimal digits (1)"},
      {"0g", std::nullopt, "a character that is no hexadecimal digit at position 1"},
      {" 00", std::nullopt, "an odd number of hexadecimal digits (3)"},
      {"00\n", std::nullopt, "an odd number of hexadecimal digits (3)"},
      {"0x00", std::nullopt, "a character that is no hexadecimal digit at position 1"},
      {"00 0", std::nullopt, "a character that is no hexadecimal digit at position 2"},
  };
  for (const Case& c : cases) {
    const base::Result<std::string> bytes = base::FromHex(c.text);
    if (c.bytes) {
      EXPECT_EQ(bytes, *c.bytes) << '"' << c.text << '"';
    } else {
      EXPECT_FALSE(bytes) << '"' << c.text << '"';
    }
    EXPECT_EQ(bytes.ErrorText(), c.error) << '"' << c.text << '"';
  }
  EXPECT_EQ(base::ToHex(std::string("\x00\xff\x7f", 3)), "00ff7f");
}

TEST(HexTest, DigitValuesAndTheTextOfEveryByte) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string hex = base::ToHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  EXPECT_EQ(hex.substr(506), "fdfeff");
  EXPECT_EQ(base::FromHex(hex), all);
  EXPECT_EQ(base::HexDigitValue('F'), 15);
  EXPECT_EQ(base::HexDigitValue('g'), -1);
}

}  // namespace
