#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TerminalText.h"

using namespace hotlaunch;

namespace {

using namespace host::text;

TEST(TerminalTextTest, WideCharactersTakeTwoColumns) {
  struct Case {
    const char* text;
    int width;
  } cases[] = {
      {"hotlaunch", 9},
      {"正在下载资源", 12},
      {"网络异常，请重试！", 18},  // fullwidth punctuation is wide too
      {"下载中  (1.50MB/20.00MB)", 24},
      {"Initializing…", 13},  // an ambiguous-width ellipsis counts as narrow
      {"한국어", 6},
      {"かな", 4},
      {"e\xCC\x81", 1},     // a combining accent takes no column
      {"a\tb\x1b[31m", 6},  // control characters take none
      {"😀", 2},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

// A space at a break is dropped, and a word longer than the width is cut. At width 7 three wide
// characters take 6 columns and a fourth would need 8, so the line ends one column short. Empty
// text still gives one empty line.
TEST(TerminalTextTest, WrapsAtSpacesAndBetweenWideCharactersWithinTheWidth) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"short", 10, {"short"}},
      {"", 10, {""}},
      {"the quick brown fox", 10, {"the quick", "brown fox"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"网络异常，请重试！", 8, {"网络异常", "，请重试", "！"}},
      {"网络异常，请重试！", 7, {"网络异", "常，请", "重试！"}},  // never half a character
      {"first\nsecond", 20, {"first", "second"}},
      {"请先更新客户端 then retry", 16, {"请先更新客户端", "then retry"}},
  };
  for (const auto& c : cases) {
    auto lines = Wrap(c.text, c.width);
    EXPECT_EQ(lines, c.lines) << c.text << " in " << c.width;
    for (const auto& line : lines) EXPECT_LE(DisplayWidth(line), c.width) << line;
  }
}

TEST(TerminalTextTest, OneLineReplacesControlCharacters) {
  // The tab already in out has to survive: only the appended part is cleaned, so the caller's own
  // field separator stays.
  std::string out = "msgbox\t";
  AppendOneLine(out, "two\thalves\nand\x1b[2Jmore 中文");
  EXPECT_EQ(out, "msgbox\ttwo halves and [2Jmore 中文");
}

}  // namespace

namespace {

TEST(TerminalTextTest, TraceLinesReadAsTextWithTheirEventValuesDecoded) {
  struct Case {
    const char* name;
    std::string line;
    std::string readable;
  } cases[] = {
      {"launch event",
       "event\tclient_renew\t{\"renew_tag\":\"\\u8d44\\u6e90\\u66f4\\u65b0\\u5b8c\\u6210\",\"renew_time_all\":\"1.5 "
       "\\u79d2\"}",
       "event  client_renew  renew_tag: 资源更新完成, renew_time_all: 1.5 秒"},
      {"numbers and nesting stay JSON", "event\tx\t{\"n\":3,\"list\":[\"\\u4e2d\"]}", "event  x  list: [\"中\"], n: 3"},
      {"an escaped line break cannot break the line", "event\tx\t{\"k\":\"a\\nb\\u001b[2J\"}", "event  x  k: a b [2J"},
      {"not JSON stays as it is", "open-url\thttps://store.example/{x}", "open-url  https://store.example/{x}"},
      {"broken JSON stays as it is", "event\tx\t{\"k\":", "event  x  {\"k\":"},
      {"plain", "status", "status"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableTrace(c.line), c.readable) << c.name;
  }
}

}  // namespace
