#include "app/PublisherKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hotlaunch;

namespace {

const std::string K1(64, 'a');
const std::string K2(64, 'b');

TEST(PublisherKeysTest, OneKeyOrAListOfKeysOrNone) {
  struct Case {
    const char* json;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {R"({"publisherKey": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", {K1}},
      {R"({"publisherKey": ["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                            "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"]})",
       {K1, K2}},
      {R"({"publisherKey": ""})", {}},
      {R"({"publisherKey": []})", {}},
      {R"({})", {}},
  };
  for (const Case& row : cases) {
    const auto keys = host::PublisherKeysOf(nlohmann::json::parse(row.json));
    ASSERT_TRUE(keys) << row.json << ": " << keys.ErrorText();
    EXPECT_EQ(*keys, row.keys) << row.json;
  }
}

TEST(PublisherKeysTest, AnythingElseIsRefusedWithWhatIsWrong) {
  std::string tooMany = R"({"publisherKey": [)";
  for (std::size_t i = 0; i <= host::MAX_PUBLISHER_KEYS; ++i)
    tooMany += std::string(i == 0 ? "" : ",") + "\"" + K1 + "\"";
  tooMany += "]}";
  for (const std::string json : {std::string(R"({"publisherKey": 7})"), std::string(R"({"publisherKey": [7]})"),
                                 std::string(R"({"publisherKey": {"k": "v"}})"), tooMany}) {
    const auto keys = host::PublisherKeysOf(nlohmann::json::parse(json));
    EXPECT_FALSE(keys) << json;
    EXPECT_NE(keys.ErrorText().find("publisherKey"), std::string::npos) << keys.ErrorText();
  }
}

}  // namespace
