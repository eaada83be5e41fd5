#include <hotlaunch/platform/base/Text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hotlaunch;

namespace {

TEST(TrimTest, RemovesAsciiWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""}, {" \t\r\n\f\v", ""}, {"1.2.3\n", "1.2.3"}, {"\t a b \r\n", "a b"}, {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::Trim(c.text), c.trimmed) << '"' << c.text << '"';
  EXPECT_EQ(base::Trim("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII white space
}

std::vector<char32_t> Decode(std::string_view bytes) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < bytes.size();) out.push_back(base::DecodeUtf8(bytes, pos));
  return out;
}

TEST(Utf8Test, DecodesAndReplacesEachMaximalIllFormedPartOnce) {
  EXPECT_EQ(Decode("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), (std::vector<char32_t>{U'a', 0xE9, 0x4E2D, 0x1F600}));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<char32_t> expected;
  } cases[] = {
      {"lone continuation", "\x80z", {0xFFFD, U'z'}},
      {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"overlong three bytes", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"truncated at the end", "\xE4\xB8", {0xFFFD}},
      {"four bytes cut after three", "\xF0\x9F\x98z", {0xFFFD, U'z'}},
      {"lead byte that never starts a sequence", "\xF5\xFF", {0xFFFD, 0xFFFD}},
      {"broken in the middle", "\xE4z\xAD", {0xFFFD, U'z', 0xFFFD}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.expected) << c.name;
}

TEST(Utf8Test, EncodesWhatItDecodes) {
  for (char32_t codepoint :
       {U'\0', U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    base::AppendUtf8(bytes, codepoint);
    std::size_t pos = 0;
    EXPECT_EQ(base::DecodeUtf8(bytes, pos), codepoint);
    EXPECT_EQ(pos, bytes.size());
  }
  std::string bad;
  base::AppendUtf8(bad, 0xD800);
  EXPECT_EQ(bad, "\xEF\xBF\xBD");
}

}  // namespace
