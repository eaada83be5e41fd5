// Content faults in the replies the launcher maps: the app metadata as text that is not sound
// JSON of its shape. Each one is a mapping error (the parse-failure box), never a crash, and a
// sound reply afterwards maps.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/JsonRecord.h"
#include "src/patch/AppMetadata.h"
#include "support/CaseName.h"

namespace {

using testing_support::PrintTo;
using namespace std::string_literals;

std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

struct MetadataFault {
  const char* name;
  std::string text;
};

class MetadataContentFaultTest : public testing::TestWithParam<MetadataFault> {};

TEST_P(MetadataContentFaultTest, IsAMappingErrorWithAMessage) {
  try {
    (void)hotlaunch::AppMetadata::FromJson(GetParam().text);
    ADD_FAILURE() << "mapped";
  } catch (const json::MappingError& error) {
    EXPECT_GT(std::string(error.what()).size(), 0u);
  }
  const auto sound = hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {"version": "1.0"}})");
  EXPECT_TRUE(sound.IsSuccess());
}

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

TEST(MetadataContentFault, DeepNestingUnderAKeyTheRecordLacksIsIgnored) {
  const auto metadata =
      hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {}, "extra": )" + Nested(100000, "{}") + "}");
  EXPECT_TRUE(metadata.IsSuccess());
}

}  // namespace
