/*
 * Checks what LaunchReporter::Report delivers on two platforms: through the Android bridge, where
 * the test JVM logs each Java call, and on the desktop shell, where an event goes to a log file
 * and a trace callback. The Android tests use a fixture that empties the reporter's cache and
 * drains the JVM log first, so an expected log holds just the calls of its own test. The reporter
 * keeps the activity it has found, which is why several tests reset the cache or swap the activity
 * between calls.
 */
#include <hotlaunch/src/shell/LaunchReporter.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/native/DesktopShell.h>
#include "tests/support/AndroidShellFixture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace hotlaunch {
namespace {

using testing_support::TestJvm;

class LaunchReporterTest : public testing_support::AndroidShellFixture {};

TEST_F(LaunchReporterTest, ReportSendsNameThenValue) {
  LaunchReporter::Report("client_renew", json::OrderedStringMap{{"renew_tag", "检测更新文件"}, {"n", std::nullopt}});
  LaunchReporter::Report("plain", "value");
  EXPECT_EQ(TestJvm::TakeLog(),
            "TestActivity.shushuReport(client_renew|{\"renew_tag\":\"\\u68C0\\u6D4B\\u66F4\\u65B0\\u6587\\u4EF6\","
            "\"n\":null})\n"
            "TestActivity.shushuReport(plain|value)\n");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LaunchReporterTest, StringsReachJavaAsUtf16) {
  // U+1F600 lies above U+FFFF, so it must arrive as a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
  // whose upper bits give D83D and whose lower ten bits give DE00.
  LaunchReporter::Report("名字", "值\U0001F600");
  EXPECT_EQ(TestJvm::TakeLog(), "TestActivity.shushuReport(\\u540D\\u5B57|\\u503C\\uD83D\\uDE00)\n");
}

TEST_F(LaunchReporterTest, NullActivityDropsTheEventSilently) {
  TestJvm::InstallActivity(nullptr);
  EXPECT_NO_THROW(LaunchReporter::Report("lost", "x"));
  EXPECT_EQ(TestJvm::TakeLog(), "");
  EXPECT_TRUE(log.Lines().empty());
  // A lookup that gave null is repeated on the next use.
  TestJvm::InstallActivity("normal");
  LaunchReporter::Report("found", "y");
  EXPECT_EQ(TestJvm::TakeLog(), "TestActivity.shushuReport(found|y)\n");
}

TEST_F(LaunchReporterTest, FailuresReachTheCaller) {
  TestJvm::InstallActivity("throwing");
  try {
    LaunchReporter::Report("e", "v");
    ADD_FAILURE() << "no exception";
  } catch (const native::JavaError& error) {
    // A result of 0 from rfind with position 0 is a prefix test, so more text may follow the
    // message.
    EXPECT_EQ(std::string(error.what()).rfind("java.lang.UnsupportedOperationException: reports are switched off", 0),
              0u);
  }
  // Without this reset the throwing activity would still be held, and the next call would fail for
  // the old reason rather than for the player class.
  LaunchReporter::ResetCache();
  native::AndroidBridge::SetPlayer({"hotlaunch/test/NoSuchPlayer", "currentActivity", "hotlaunch/test/TestActivity"});
  EXPECT_THROW(LaunchReporter::Report("e", "v"), native::JavaError);
}

TEST_F(LaunchReporterTest, ActivityIsKeptIndependentlyOfChannelUtil) {
  LaunchReporter::Report("first", "1");
  TestJvm::InstallActivity("throwing");
  LaunchReporter::Report("second", "2");       // still the activity it found first
  EXPECT_EQ(ChannelUtil::GetChannelId(), "");  // ChannelUtil looks up the current one: the throwing one
  EXPECT_EQ(TestJvm::TakeLog(),
            "TestActivity.shushuReport(first|1)\nTestActivity.shushuReport(second|2)\n"
            "ThrowingActivity.getPropertiesValue(OV_CHANNEL_ID)\n");
}

TEST(LaunchReporterJsonTest, ToEscapedJsonOfMapsAndNull) {
  EXPECT_EQ(LaunchReporter::ToEscapedJson(json::OrderedStringMap{}), "{}");
  EXPECT_EQ(LaunchReporter::ToEscapedJson(nullptr), "null");
  EXPECT_EQ(LaunchReporter::ToEscapedJson(json::OrderedStringMap{{"b", "1"}, {"a", "q\"\\\t\n\x0B\x7F/"}}),
            R"({"b":"1","a":"q\"\\\t\n\u000B\u007F/"})");
}

TEST(LaunchReporterDesktopTest, EventsGoToTheSandboxLogAndTheTrace) {
  engine::World world;
  testing_support::ScratchFolder folder;
  std::vector<std::string> trace;
  native::AppShell::Use(native::DesktopShell::ForProject(folder / "app.json", folder / "sandbox",
                                                         [&](const std::string& line) { trace.push_back(line); }));
  LaunchReporter::ResetCache();
  LaunchReporter::Report("client_renew", {{"renew_tag", "资源更新完成"}});  // braces alone pick the map
  EXPECT_EQ(testing_support::ScratchFolder::Read(folder / "sandbox" / "launch-events.log"),
            "client_renew\t{\"renew_tag\":\"\\u8D44\\u6E90\\u66F4\\u65B0\\u5B8C\\u6210\"}\n");
  EXPECT_EQ(trace, std::vector<std::string>{
                       "event\tclient_renew\t{\"renew_tag\":\"\\u8D44\\u6E90\\u66F4\\u65B0\\u5B8C\\u6210\"}"});
  // The shell's callback refers to the local trace vector, so the shell must be cleared before the
  // test returns.
  LaunchReporter::ResetCache();
  native::AppShell::Clear();
}

}  // namespace
}  // namespace hotlaunch
