/*
 * Checks the desktop form of the application shell: properties read from app.json, and reported
 * events appended to a log file in the sandbox folder. ForProject takes the properties from the
 * JSON file, while the event tests build a shell directly with no properties. Report writes name,
 * tab, value and newline as one line, and hands the line to the trace callback with "event" and a
 * tab in front and no newline.
 */
#include <hotlaunch/platform/native/DesktopShell.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace hotlaunch::native {
namespace {

using testing_support::ScratchFolder;

TEST(DesktopShellTest, PropertiesComeFromAppJson) {
  ScratchFolder folder;
  const auto appJson =
      folder.Write("app.json", R"({"productName": "demo", "properties": {"OV_CHANNEL_ID": "ch-9", "other": ""}})");
  auto shell = DesktopShell::ForProject(appJson, folder / "sandbox");
  EXPECT_EQ(shell->GetProperty("OV_CHANNEL_ID"), "ch-9");
  // A property that is present but empty stays distinct from a missing one, which gives nullopt.
  EXPECT_EQ(shell->GetProperty("other"), "");
  EXPECT_EQ(shell->GetProperty("missing"), std::nullopt);
}

TEST(DesktopShellTest, NoAppJsonOrNoPropertiesMeansNoProperties) {
  ScratchFolder folder;
  EXPECT_EQ(DesktopShell::ForProject(folder / "absent.json", folder.Path())->GetProperty("OV_CHANNEL_ID"),
            std::nullopt);
  const auto bare = folder.Write("app.json", R"({"productName": "demo"})");
  EXPECT_EQ(DesktopShell::ForProject(bare, folder.Path())->GetProperty("OV_CHANNEL_ID"), std::nullopt);
}

TEST(DesktopShellTest, MalformedAppJsonIsAClearError) {
  ScratchFolder folder;
  // The texts are broken JSON, a root that is not an object, properties that are not an object,
  // and a property value that is not a string. The error must come from ForProject itself, not
  // from a later GetProperty.
  for (std::string_view text : {"{", "[]", R"({"properties": []})", R"({"properties": {"OV_CHANNEL_ID": 7}})"}) {
    SCOPED_TRACE(text);
    const auto appJson = folder.Write("app.json", text);
    EXPECT_THROW((void)DesktopShell::ForProject(appJson, folder.Path()), std::runtime_error);
  }
}

TEST(DesktopShellTest, EveryEventIsOneFlushedLineAndOneTraceLine) {
  ScratchFolder folder;
  std::vector<std::string> trace;
  DesktopShell shell({}, folder / "sandbox", [&](const std::string& line) { trace.push_back(line); });
  shell.Report("client_renew", R"({"renew_tag":"\u8D44"})");
  // Readable at once, while the shell still holds the file open.
  EXPECT_EQ(ScratchFolder::Read(shell.EventLogPath()), "client_renew\t{\"renew_tag\":\"\\u8D44\"}\n");
  shell.Report("second", "with\ttab");
  // The tab inside the value is kept, so a reader of the log must split a line at its first tab
  // only.
  EXPECT_EQ(ScratchFolder::Read(shell.EventLogPath()),
            "client_renew\t{\"renew_tag\":\"\\u8D44\"}\nsecond\twith\ttab\n");
  EXPECT_EQ(trace,
            (std::vector<std::string>{"event\tclient_renew\t{\"renew_tag\":\"\\u8D44\"}", "event\tsecond\twith\ttab"}));
}

TEST(DesktopShellTest, EventsAppendToAnEarlierRunsLog) {
  ScratchFolder folder;
  folder.Write("sandbox/launch-events.log", "old\t{}\n");
  DesktopShell shell({}, folder / "sandbox");
  // The old line survives only because the log is opened for appending; truncating it would leave
  // just the new event.
  shell.Report("new", "{}");
  EXPECT_EQ(ScratchFolder::Read(folder / "sandbox" / "launch-events.log"), "old\t{}\nnew\t{}\n");
}

TEST(DesktopShellTest, ControlCharactersAreEscapedSoThatEveryEventIsOneLine) {
  struct Case {
    std::string name, value, line;
  };
  const Case cases[] = {
      {"a\tb", "{}", "a\\tb\t{}"},
      {"a\nb", "{}", "a\\nb\t{}"},
      {"a", "x\nforged\t{}", "a\tx\\nforged\t{}"},
      {"a", "x\r\x1b[2J\x7f", "a\tx\\r\\x1b[2J\\x7f"},
      {"a", "next\u2028line\u0085", "a\tnext\\u2028line\\u0085"},
      {"a", "\\u8D44 stays", "a\t\\u8D44 stays"},
  };
  ScratchFolder folder;
  DesktopShell shell({}, folder.Path());
  std::string expected;
  for (const Case& c : cases) {
    shell.Report(c.name, c.value);
    expected += c.line + "\n";
  }
  EXPECT_EQ(ScratchFolder::Read(shell.EventLogPath()), expected);
}

TEST(DesktopShellTest, UnwritableSandboxFailsTheReport) {
  ScratchFolder folder;
  folder.Write("file", "");
  DesktopShell shell({}, folder / "file" / "sandbox");  // a folder under a plain file
  // The constructor stands outside the expectation and so must not throw: the bad folder shows
  // only when an event is reported.
  EXPECT_THROW(shell.Report("a", "{}"), std::runtime_error);
}

}  // namespace
}  // namespace hotlaunch::native
