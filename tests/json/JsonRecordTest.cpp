#include <hotlaunch/platform/json/JsonRecord.h>

#include <gtest/gtest.h>

using namespace hotlaunch;

namespace mapping_test {

struct Server {
  std::optional<std::string> ip;
  std::optional<std::string> port;
};
HOTLAUNCH_JSON_FIELDS(Server, ip, port)

struct Content {
  std::optional<std::string> mark_type;
  std::optional<std::vector<Server>> server_list;
  std::optional<std::vector<std::string>> notice_url_list;
};
HOTLAUNCH_JSON_FIELDS(Content, mark_type, server_list, notice_url_list)

struct Reply {
  std::optional<std::string> status;
  std::optional<Content> message;
  std::optional<std::int32_t> code;
  std::optional<bool> flag;
  std::optional<double> ratio;
  int plain = 7;  // a field that is not optional keeps its value when the key is missing
};
HOTLAUNCH_JSON_FIELDS(Reply, status, message, code, flag, ratio, plain)

enum class Colour { Red, Green };
// Reads a custom type, and lives in the enum's namespace, where argument-dependent lookup can find
// it. A value that is not a string equals neither name and so also ends in the throw, with out
// left untouched.
void FromJsonValue(const nlohmann::json& value, Colour& out) {
  if (value == "Red") {
    out = Colour::Red;
  } else if (value == "Green") {
    out = Colour::Green;
  } else {
    // The message carries no field path; the caller sees it with the path in front, as in "colour:
    // not a colour: \"Blue\"". The inner quotes come from dump(), which writes the value as JSON.
    throw json::ValueError("not a colour: " + value.dump());
  }
}

struct Painted {
  std::optional<Colour> colour;
};
HOTLAUNCH_JSON_FIELDS(Painted, colour)

}  // namespace mapping_test

namespace {

using mapping_test::Reply;

TEST(JsonRecordTest, MapsNestedRecordsByFieldName) {
  // The key "unknown" has no matching field and is skipped without an error. The second server
  // lacks a port, which leaves just that field empty.
  const Reply reply = json::FromJson<Reply>(R"({
    "status": "success", "code": -3, "flag": true, "ratio": 0.5, "plain": 9, "unknown": [1, 2],
    "message": {"mark_type": "cn", "server_list": [{"ip": "10.0.0.1", "port": "7001"}, {"ip": "10.0.0.2"}],
                "notice_url_list": []}})");
  EXPECT_EQ(reply.status, "success");
  EXPECT_EQ(reply.code, -3);
  EXPECT_EQ(reply.flag, true);
  EXPECT_EQ(reply.ratio, 0.5);
  EXPECT_EQ(reply.plain, 9);
  ASSERT_TRUE(reply.message.has_value());
  EXPECT_EQ(reply.message->mark_type, "cn");
  // Stops the test on a wrong size, since the next lines index both elements.
  ASSERT_EQ(reply.message->server_list->size(), 2u);
  EXPECT_EQ((*reply.message->server_list)[0].port, "7001");
  EXPECT_EQ((*reply.message->server_list)[1].port, std::nullopt);
  EXPECT_EQ(reply.message->notice_url_list, std::vector<std::string>{});
}

TEST(JsonRecordTest, MissingKeyOrNullLeavesFieldNone) {
  const Reply reply = json::FromJson<Reply>(R"({"status": null})");
  EXPECT_EQ(reply.status, std::nullopt);
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_EQ(reply.code, std::nullopt);
  EXPECT_EQ(reply.plain, 7);
}

TEST(JsonRecordTest, UnmappableTextThrowsWithTheFieldPath) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The two range cases lie one step outside a 32-bit integer, whose limits are 2147483647 and
  // -2147483648. List positions in a path count from zero, so the second server is server_list[1].
  // An error at the root has no field to name and says "the text" instead.
  const Case cases[] = {
      {"", "the text is not valid JSON"},
      {"{\"status\": ", "the text is not valid JSON"},
      {"<html>502 Bad Gateway</html>", "the text is not valid JSON"},
      {"[1, 2]", "the text: expected an object, got an array"},
      {"null", "the text: expected an object, got null"},
      {R"({"status": 5})", "status: expected a string, got an integer"},
      {R"({"code": "5"})", "code: expected an integer, got a string"},
      {R"({"code": 1.5})", "code: expected an integer, got a number"},
      {R"({"code": 2147483648})", "code: 2147483648 is out of range"},
      {R"({"code": -2147483649})", "code: -2147483649 is out of range"},
      {R"({"flag": 1})", "flag: expected true or false, got an integer"},
      {R"({"message": "x"})", "message: expected an object, got a string"},
      {R"({"message": {"server_list": [{"ip": "a"}, {"port": 7001}]}})",
       "message.server_list[1].port: expected a string, got an integer"},
      {R"({"message": {"notice_url_list": [null]}})", "message.notice_url_list[0]: expected a string, got null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      (void)json::FromJson<Reply>(c.text);
      // Reached only when FromJson returned normally; without it, a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const json::MappingError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(JsonRecordTest, TextLimitsCountBytesAndNestingOutsideStrings) {
  struct Case {
    std::string text;
    std::string error;  // empty: within the limits
  };
  const json::TextLimits limits{16, 2};
  // The check does not parse, so empty text passes. Brackets inside strings are not counted, even
  // after an escaped quote. In the case with three inner lists, [1] and [2] close before the next
  // one opens, so only [[]] reaches level 3; that text is exactly 16 bytes long and fails for its
  // depth alone.
  const Case cases[] = {
      {"", ""},
      {R"({"a": [1]})", ""},
      {R"({"a": "[[[{{{"})", ""},
      {R"(["\"[[[["])", ""},
      {R"({"a": [[1]]})", "the text nests arrays and objects deeper than 2 levels"},
      {R"([[1], [2], [[]]])", "the text nests arrays and objects deeper than 2 levels"},
      {std::string(17, ' '), "the text has 17 bytes, more than the limit of 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Status checked = json::CheckTextLimits(c.text, limits);
    EXPECT_EQ(checked.Ok(), c.error.empty());
    EXPECT_EQ(checked.ErrorText(), c.error);
  }
  // This text breaks both limits, with 34 bytes and four levels; the size is the one reported.
  try {
    (void)json::FromJson<Reply>(R"({"message": {"server_list": [{}]}})", limits);
    ADD_FAILURE() << "no exception";
  } catch (const json::MappingError& error) {
    EXPECT_STREQ(error.what(), "the text has 34 bytes, more than the limit of 16");
  }
}

TEST(JsonRecordTest, CustomValueReaders) {
  EXPECT_EQ(json::FromJson<mapping_test::Painted>(R"({"colour": "Green"})").colour, mapping_test::Colour::Green);
  try {
    (void)json::FromJson<mapping_test::Painted>(R"({"colour": "Blue"})");
    ADD_FAILURE() << "no exception";
  } catch (const json::MappingError& error) {
    EXPECT_STREQ(error.what(), "colour: not a colour: \"Blue\"");
  }
}

}  // namespace
