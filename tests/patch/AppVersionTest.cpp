/*
 * Pins down which texts count as an application version and how two versions are compared for an
 * update. TryParse and Parse are run on the same inputs and must agree; they differ in how failure
 * is reported, as an empty optional or as an Invalid error with a message. The last test applies
 * the comparison to parsed values.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <hotlaunch/src/patch/AppVersion.h>

using namespace hotlaunch;

namespace {

using hotlaunch::AppVersion;
using namespace std::string_literals;

TEST(AppVersionTest, ParsesTwoToFourParts) {
  // Parts that are not written are held as -1, which keeps "1.2" distinct from "1.2.0".
  struct Case {
    std::string text;
    AppVersion expected;
  } cases[] = {
      {"1.2", {1, 2, -1, -1}},
      {"1.2.3", {1, 2, 3, -1}},
      {"1.2.3.4", {1, 2, 3, 4}},
      {"0.0", {0, 0, -1, -1}},
      {"01.002", {1, 2, -1, -1}},  // leading zeros are digits like any other
      {"2147483647.2147483647", {2147483647, 2147483647, -1, -1}},
      {"000000000000000000012.5", {12, 5, -1, -1}},  // long, but within range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AppVersion::TryParse(c.text), c.expected);
    EXPECT_EQ(AppVersion::Parse(c.text), c.expected);
  }
}

TEST(AppVersionTest, RejectsEverythingElse) {
  // The s suffix on the case with an embedded NUL matters: without it the string would end at
  // "1.2" and parse. 2147483648 is one above the largest accepted part.
  const std::string cases[] = {
      "",     "1",     "1.2.3.4.5", "1..2",  ".1.2",   "1.2.",         "a.b",
      "1.2a", "1.x.3", "+1.2",      "-1.2",  "1.-2",   " 1.2",         "1.2 ",
      "1. 2", "1.2\n", "1.2\r\n",   "\t1.2", "1.2\0"s, "2147483648.0", "1.99999999999",
      "1,2",  "1/2",   "1.2/../3",  "１.２", "0x1.2",  "1e3.2",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(AppVersion::TryParse(text), std::nullopt);
    const auto parsed = AppVersion::Parse(text);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Kind(), base::ErrorKind::Invalid);
  }
}

TEST(AppVersionTest, TheFailureMessageIsOneLineWhateverTheText) {
  EXPECT_EQ(AppVersion::Parse("1.2\n\"x\"").ErrorText(),
            "the version \"1.2\\n\\\"x\\\"\" is not two to four dot-separated numbers from 0 to 2147483647");
  // An overlong text is described by its byte count, which keeps the message short.
  EXPECT_EQ(AppVersion::Parse(std::string(1000, '9')).ErrorText(),
            "the version a text of 1000 bytes is not two to four dot-separated numbers from 0 to 2147483647");
}

/// The update rule of the version check: only the minor numbers are compared.
TEST(AppVersionTest, OnlyTheMinorNumberAsksForAnUpdate) {
  struct Case {
    const char* remote;
    const char* installed;
    bool update;
  } cases[] = {
      {"1.3.0", "1.2.9", true}, {"2.0.0", "1.5.0", false},     {"1.2.7", "1.2.3", false}, {"1.3", "1.2.5", true},
      {"2.0", "1.9", false},    {"9.2.0.0", "1.2.9.9", false}, {"0.10", "0.9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " against " + c.installed);
    // For "2.0.0" against "1.5.0" the test is 0 > 5, so a higher major number brings no update.
    // "0.10" against "0.9" compares 10 with 9 as numbers, not as text.
    EXPECT_EQ(AppVersion::Parse(c.remote)->minor > AppVersion::Parse(c.installed)->minor, c.update);
  }
}

}  // namespace
