// Content faults in the replies the launcher maps: the app metadata as text that is not sound
// JSON of its shape. Each one is a mapping error (the parse-failure box), never a crash, and a
// sound reply afterwards maps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <hotlaunch/platform/json/JsonRecord.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include "tests/support/CaseName.h"
#include "tests/support/PeakMemory.h"

using namespace hotlaunch;

namespace {

using testing_support::PrintTo;
using namespace std::string_literals;

// Wraps inner in depth pairs of square brackets, so the text is depth levels deep plus whatever
// inner adds: Nested(2, "{}") gives [[{}]], three levels. The depth must not be negative, because
// the cast to std::size_t would turn it into a huge length.
std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

struct MetadataFault {
  const char* name;
  // Held as a std::string and not as a C string, so that the NulInTheText row keeps its NUL and
  // the brace after it; its literal needs the s suffix for the same reason.
  std::string text;
};

class MetadataContentFaultTest : public testing::TestWithParam<MetadataFault> {};

TEST_P(MetadataContentFaultTest, IsAnErrorWithAMessage) {
  const auto refused = hotlaunch::AppMetadata::FromJson(GetParam().text);
  EXPECT_FALSE(refused) << "mapped";
  EXPECT_GT(refused.ErrorText().size(), 0u);
  // Mapped in the same test, after the refusal, so that anything a failed mapping left behind to
  // upset the next one would show here.
  const auto sound = hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {"version": "1.0"}})");
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(sound) << sound.ErrorText();
  EXPECT_TRUE(sound->IsSuccess());
}

// The rows fail at different depths. Some are broken as bytes: C0 AF is a two-byte form of a
// one-byte character, and ED A0 80 is the surrogate U+D800 put into UTF-8. The raw string of
// EscapedLoneSurrogate passes the escape on for the parser to meet. ServerListOfStrings is
// well-formed JSON that has strings where the list's entries should be objects.
INSTANTIATE_TEST_SUITE_P(
    Faults, MetadataContentFaultTest,
    testing::Values(MetadataFault{"DeeplyNestedWhereAStringBelongs", R"({"status": )" + Nested(100000, "") + "}"},
                    MetadataFault{"RawInvalidUtf8", "{\"status\": \"succ\xFF\xFEss\"}"},
                    MetadataFault{"OverlongUtf8", "{\"status\": \"\xC0\xAF\"}"},
                    MetadataFault{"EncodedSurrogate", "{\"status\": \"\xED\xA0\x80\"}"},
                    MetadataFault{"EscapedLoneSurrogate", R"({"status": "\ud800"})"},
                    MetadataFault{"NulInTheText", "{\"status\": \"success\"\0}"s},
                    MetadataFault{"CutOff", R"({"status": "success", "message": {"version": "1.)"},
                    MetadataFault{"CaptivePortalHtml", "<!DOCTYPE html><html><body>Sign in</body></html>"},
                    MetadataFault{"ServerListOfStrings", R"({"message": {"server_list": ["127.0.0.1:7001"]}})"}),
    testing_support::CaseName());

// The limits hold before parsing, also under keys the record lacks: 64 levels map, 65 do not.
TEST(MetadataContentFault, NestingIsLimitedTo64LevelsBeforeParsingAlsoUnderAKeyTheRecordLacks) {
  // The outer object is one level, the 62 arrays bring it to 63 and the empty object inside them
  // to 64.
  const auto metadata =
      hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {}, "extra": )" + Nested(62, "{}") + "}");
  ASSERT_TRUE(metadata) << metadata.ErrorText();
  EXPECT_TRUE(metadata->IsSuccess());
  // One more array makes 65 levels. The kind is compared too, so that a refusal for some other
  // reason does not pass as the nesting limit.
  EXPECT_EQ(
      hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {}, "extra": )" + Nested(63, "{}") + "}")
          .Kind(),
      base::ErrorKind::TooLarge);
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {"version": ")" +
                                               std::string(1000, '[') + R"(\""}})")
                  ->IsSuccess());
}

struct HostileText {
  const char* name;
  // A function and not the text itself, so that the megabytes are built while their own test runs
  // and not when the table is registered.
  std::function<std::string()> make;
  bool maps;
};

class HostileMetadataMemory : public testing::TestWithParam<HostileText> {};

// Peak resident memory under each hostile reply, printed for the notes; the reply is refused
// before parsing, or mapped within the size limit.
TEST_P(HostileMetadataMemory, IsRefusedOrMappedWithinTheLimits) {
  // Built before the peak is reset and the starting size is read, so that the text's own memory
  // belongs to the baseline and not to the cost of mapping it.
  const std::string text = GetParam().make();
  testing_support::ResetPeakResident();
  const std::size_t start = testing_support::ResidentBytes();
  const auto parsed = hotlaunch::AppMetadata::FromJson(text);
  EXPECT_EQ(static_cast<bool>(parsed), GetParam().maps);
  if (!parsed) EXPECT_GT(parsed.ErrorText().size(), 0u);
  testing_support::PrintPeakResident(std::string(GetParam().name) + " (" + std::to_string(text.size()) + " bytes)",
                                     start);
}

// Appends item for as long as the finished text stays under bytes, so the result is shorter than
// bytes. With "[", "1,", "]" and 8 it stops at "[1,1,", since another item would make exactly 8,
// and returns "[1,1]". If not even one item fits, the result is head and tail alone.
std::string Repeated(const std::string& head, const std::string& item, const std::string& tail, std::size_t bytes) {
  std::string text = head;
  while (text.size() + item.size() + tail.size() < bytes) text += item;
  // Items bring their own separator, and JSON allows no comma before a closing bracket.
  if (text.back() == ',') text.pop_back();
  return text + tail;
}

// The two 16 MiB rows must be refused and the two just under 1 MiB must map. In the last row the
// object, 62 open arrays and each empty array make exactly 64 levels, so size and nesting are both
// near what is accepted.
INSTANTIATE_TEST_SUITE_P(Faults, HostileMetadataMemory,
                         testing::Values(HostileText{"SixteenMiBOfNesting", [] { return Nested(8 << 20, ""); }, false},
                                         HostileText{"SixteenMiBOfServers",
                                                     [] {
                                                       return Repeated(R"({"message": {"server_list": [)",
                                                                       R"({"ip":"1","port":"2"},)", "]}}", 16 << 20);
                                                     },
                                                     false},
                                         HostileText{"OneMiBOfServers",
                                                     [] {
                                                       return Repeated(
                                                           R"({"status": "success", "message": {"server_list": [)",
                                                           R"({"ip":"1","port":"2"},)", "]}}", (1 << 20) - 16);
                                                     },
                                                     true},
                                         HostileText{"OneMiBOfEmptyArraysAt64Levels",
                                                     [] {
                                                       return Repeated(R"({"extra": )" + std::string(62, '['), "[],",
                                                                       std::string(62, ']') + "}", (1 << 20) - 16);
                                                     },
                                                     true}),
                         [](const testing::TestParamInfo<HostileText>& info) { return info.param.name; });

}  // namespace
