#include <hotlaunch/platform/json/EscapedJson.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hotlaunch;

namespace {

using json::OrderedStringMap;
using json::ToEscapedJson;

std::string Escaped(std::string_view text) {
  std::string out;
  json::AppendEscapedString(out, text);
  return out;
}

TEST(EscapedJsonTest, ChineseValueIsSixUpperCaseEscapes) {
  EXPECT_EQ(ToEscapedJson(OrderedStringMap{{"renew_tag", "检测更新文件"}}),
            R"({"renew_tag":"\u68C0\u6D4B\u66F4\u65B0\u6587\u4EF6"})");
}

TEST(EscapedJsonTest, EmptyMissingAndNullValues) {
  EXPECT_EQ(ToEscapedJson(OrderedStringMap{}), "{}");
  // The cast gives the null pointer a type, so that the call takes a map pointer; the result is a
  // JSON null, unlike the {} of an empty map.
  EXPECT_EQ(ToEscapedJson(static_cast<const OrderedStringMap*>(nullptr)), "null");
  EXPECT_EQ(ToEscapedJson(OrderedStringMap{{"a", std::nullopt}, {"b", ""}}), R"({"a":null,"b":""})");
}

TEST(EscapedJsonTest, MembersKeepInsertionOrder) {
  OrderedStringMap map;
  map.Add("zeta", "1");
  map.Add("alpha", "2");
  map.Add("mid", "3");
  map.Set("zeta", "4");  // replacing keeps the place
  EXPECT_EQ(ToEscapedJson(map), R"({"zeta":"4","alpha":"2","mid":"3"})");
  EXPECT_EQ(ToEscapedJson(&map), ToEscapedJson(map));
  EXPECT_THROW(map.Add("alpha", "again"), std::invalid_argument);
}

TEST(EscapedJsonTest, CodeUnitTable) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\t", R"("\t")"},
      {"\n", R"("\n")"},
      {"\r\f\b", R"("\r\f\b")"},
      {"\x0B", R"("\u000B")"},
      {"\x7F", R"("\u007F")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x1F", R"("\u001F")"},
      {"a/b", R"("a/b")"},
      {" ~", R"(" ~")"},
      {"\u00E9", R"("\u00E9")"},
      {"\u2028", R"("\u2028")"},
      {"\U0001F600", R"("\uD83D\uDE00")"},  // outside the BMP: two surrogates
      {"\U0010FFFF", R"("\uDBFF\uDFFF")"},
      {"\xEF\xBB\xBF", R"("\uFEFF")"},
      {"\xFF", R"("\uFFFD")"},                      // not UTF-8
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},            // overlong solidus
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},  // an encoded surrogate
      {"\xE6\xA3", R"("\uFFFD")"},                  // cut short
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.written));
    EXPECT_EQ(Escaped(c.text), c.written);
  }
}

TEST(EscapedJsonTest, ValueWithQuoteBackslashTabAndLineFeed) {
  EXPECT_EQ(ToEscapedJson(OrderedStringMap{{"k", "q\"b\\t\tn\n"}}), R"({"k":"q\"b\\t\tn\n"})");
}

TEST(EscapedJsonTest, OutputParsesBackToTheSameText) {
  const std::string text = "混合 mixed \"text\"\t/\\ \U0001F680 end";
  // The rocket lies outside the BMP, so the parser must join two escapes to get it back.
  const auto parsed = nlohmann::json::parse(ToEscapedJson(OrderedStringMap{{"k", text}}));
  EXPECT_EQ(parsed["k"], text);
}

}  // namespace
