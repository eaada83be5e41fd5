// Log lines cannot be forged: a logged text that holds control characters stays one line in every
// sink that writes lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/engine/Log.h>

using namespace hotlaunch;

namespace {

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string line;  // with tabs escaped
};

class LogEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscape, ControlCharactersAreWrittenAsEscapes) {
  EXPECT_EQ(engine::EscapedLine(GetParam().text), GetParam().line);
  EXPECT_EQ(engine::EscapedLine(GetParam().text).find_first_of("\n\r\t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogEscape,
    testing::Values(EscapeCase{"Plain", "[FetchMetadata] 开始请求: http://x/y?a=1",
                               "[FetchMetadata] 开始请求: http://x/y?a=1"},
                    EscapeCase{"ForgedLine", "v1\nerror\t[Update App] forged", "v1\\nerror\\t[Update App] forged"},
                    EscapeCase{"CarriageReturnOverwrite", "ok\rFAKE", "ok\\rFAKE"},
                    EscapeCase{"TerminalEscape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
                    EscapeCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                    EscapeCase{"C1NextLine", "a\u0085b\u009bc", "a\\u0085b\\u009bc"},
                    EscapeCase{"UnicodeLineSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
                    EscapeCase{"InvalidUtf8IsCopied", "a\xc2\xff\xe2\x80", "a\xc2\xff\xe2\x80"},
                    EscapeCase{"BackslashesStay", R"(\u8D44 and \n as text)", R"(\u8D44 and \n as text)"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(LogEscape, TabsCanBeKeptWhereTheyAreNoSeparator) {
  EXPECT_EQ(engine::EscapedLine("a\tb\nc", engine::TabsInLine::Keep), "a\tb\\nc");
}

// The sink separates level and text with the first tab, so a tab inside the text may stay, while a
// newline must be escaped to keep one record per line.
TEST(LogEscape, TheDefaultSinkWritesOneLinePerText) {
  testing::internal::CaptureStderr();
  engine::Log::Warning("value\nerror\tforged");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "warning\tvalue\\nerror\tforged\n");
}

}  // namespace

namespace {

// A line of any size reaches the sinks cut to LOG_MAX_LINE_BYTES, at a character's start, with a
// note of its whole size; a line within the cap is unchanged.
TEST(LogLineCap, ALongLineIsCutAtACharacterWithItsSize) {
  std::vector<std::string> lines;
  const auto sink =
      engine::Log::AddSink([&lines](engine::LogLevel, std::string_view text) { lines.emplace_back(text); });
  std::string atCap(engine::LOG_MAX_LINE_BYTES, 'a');
  std::string wide;
  while (wide.size() < 4u << 20) wide += "开";  // three bytes each: a cut must not split one
  for (const std::string* text : {&atCap, &wide}) engine::Log::Info(*text);
  engine::Log::RemoveSink(sink);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], atCap);
  EXPECT_LE(lines[1].size(), engine::LOG_MAX_LINE_BYTES);
  const std::string note = " [... cut: the line has " + std::to_string(wide.size()) + " bytes]";
  ASSERT_TRUE(lines[1].ends_with(note)) << lines[1].substr(lines[1].size() - 80);
  const std::string kept = lines[1].substr(0, lines[1].size() - note.size());
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_TRUE(wide.starts_with(kept));
}

}  // namespace
