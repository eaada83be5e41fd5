#include <hotlaunch/src/shell/ChannelUtil.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/native/DesktopShell.h>
#include "tests/support/AndroidShellFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace hotlaunch {
namespace {

using testing_support::TestJvm;

class ChannelUtilTest : public testing_support::AndroidShellFixture {};

TEST_F(ChannelUtilTest, FirstCallAsksJavaOnceAndSecondNotAtAll) {
  EXPECT_EQ(ChannelUtil::GetChannelId(), "channel-42");
  EXPECT_EQ(TestJvm::TakeLog(), "TestActivity.getPropertiesValue(OV_CHANNEL_ID)\n");
  // Changing the answer in Java proves that the second call uses the kept id; the empty Java log
  // proves that it never crossed over.
  TestJvm::SetChannel("changed");
  EXPECT_EQ(ChannelUtil::GetChannelId(), "channel-42");
  EXPECT_EQ(TestJvm::TakeLog(), "");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ChannelUtilTest, ThrowingMethodLogsOncePerCallAndReturnsEmpty) {
  TestJvm::InstallActivity("throwing");
  for (int call = 0; call < 2; ++call) {
    log.Clear();
    EXPECT_EQ(ChannelUtil::GetChannelId(), "");
    const auto errors = log.Texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("GetAndroidChannel failed: java.lang.IllegalStateException: no channel for OV_CHANNEL_ID", 0),
        0u)
        << errors[0];
    EXPECT_NE(errors[0].find("\n  at hotlaunch.test.ThrowingActivity.getPropertiesValue"), std::string::npos)
        << errors[0];
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  // Each call asked again.
  EXPECT_EQ(TestJvm::TakeLog(),
            "ThrowingActivity.getPropertiesValue(OV_CHANNEL_ID)\nThrowingActivity.getPropertiesValue(OV_CHANNEL_ID)\n");
}

// Only a non-empty id is cached. Null, empty and "late" each cost a Java call and the repeated
// "late" costs none, so four calls to GetChannelId leave three lines in the Java log.
TEST_F(ChannelUtilTest, NullOrEmptyAnswerIsReturnedAsItIsAndNotKept) {
  TestJvm::SetChannel(nullptr);
  EXPECT_EQ(ChannelUtil::GetChannelId(), std::nullopt);
  TestJvm::SetChannel("");
  EXPECT_EQ(ChannelUtil::GetChannelId(), "");
  TestJvm::SetChannel("late");
  EXPECT_EQ(ChannelUtil::GetChannelId(), "late");
  EXPECT_EQ(ChannelUtil::GetChannelId(), "late");
  EXPECT_EQ(TestJvm::TakeLog(),
            "TestActivity.getPropertiesValue(OV_CHANNEL_ID)\nTestActivity.getPropertiesValue(OV_CHANNEL_ID)\n"
            "TestActivity.getPropertiesValue(OV_CHANNEL_ID)\n");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ChannelUtilTest, ActivityIsLookedUpUntilFoundThenKept) {
  TestJvm::InstallActivity(nullptr);
  EXPECT_EQ(ChannelUtil::GetChannelId(), "");
  EXPECT_EQ(log.Texts(engine::LogLevel::Error),
            std::vector<std::string>{"GetAndroidChannel failed: there is no current activity"});

  TestJvm::InstallActivity("normal");
  TestJvm::SetChannel(nullptr);
  EXPECT_EQ(ChannelUtil::GetChannelId(), std::nullopt);  // found now; the id is not known yet
  TestJvm::InstallActivity("throwing");                  // a new activity is not looked up again
  TestJvm::SetChannel("kept-activity");
  EXPECT_EQ(ChannelUtil::GetChannelId(), "kept-activity");
  EXPECT_EQ(TestJvm::TakeLog(),
            "TestActivity.getPropertiesValue(OV_CHANNEL_ID)\nTestActivity.getPropertiesValue(OV_CHANNEL_ID)\n");
}

TEST(ChannelUtilShellTest, AShellFailingWithAnyTypeIsLoggedAndEmpty) {
  // This type does not derive from std::exception, so it has no message and the log can only name
  // the type.
  struct Thrown {};
  struct FailingShell final : native::IAppShell {
    std::optional<std::string> GetProperty(const std::string&) override { throw Thrown{}; }
    void Report(const std::string&, const std::string&) override {}
  };
  testing_support::LogCapture capture;
  ChannelUtil::ResetCache();
  native::AppShell::Use(std::make_shared<FailingShell>());
  EXPECT_EQ(ChannelUtil::GetChannelId(), "");
  native::AppShell::Clear();
  // The shell and the cache are static and outlive the test, so both are emptied for whatever runs
  // next.
  ChannelUtil::ResetCache();
  const auto errors = capture.Texts(engine::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("GetAndroidChannel failed: exception of type ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("Thrown"), std::string::npos) << errors[0];
}

TEST_F(ChannelUtilTest, MissingClassFieldOrMethodIsLoggedAndEmpty) {
  struct Case {
    native::AndroidPlayer player;
    const char* logged;
  };
  // The rows break the lookup one step further each time: the player class, then its activity
  // field, then the method on the activity. The method error is matched only up to its type, as
  // the rest of its text is left open.
  const Case cases[] = {
      {{"hotlaunch/test/NoSuchPlayer", "currentActivity", "hotlaunch/test/TestActivity"},
       "GetAndroidChannel failed: java.lang.NoClassDefFoundError: hotlaunch/test/NoSuchPlayer"},
      {{"hotlaunch/test/TestPlayer", "noSuchField", "hotlaunch/test/TestActivity"},
       "GetAndroidChannel failed: java.lang.NoSuchFieldError: noSuchField"},
      {{"hotlaunch/test/BarePlayer", "currentActivity", "hotlaunch/test/BareActivity"},
       "GetAndroidChannel failed: java.lang.NoSuchMethodError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // The cache must be empty for the new player to be consulted at all; a kept activity would
    // bypass it.
    ChannelUtil::ResetCache();
    native::AndroidBridge::SetPlayer(c.player);
    log.Clear();
    EXPECT_EQ(ChannelUtil::GetChannelId(), "");
    const auto errors = log.Texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.logged, 0), 0u) << errors[0];
  }
}

TEST(ChannelUtilDesktopTest, ReadsTheChannelFromAppJson) {
  engine::World world;
  testing_support::ScratchFolder folder;
  const auto appJson = folder.Write("app.json", R"({"properties": {"OV_CHANNEL_ID": "desk-7"}})");
  native::AppShell::Use(native::DesktopShell::ForProject(appJson, folder / "sandbox"));
  ChannelUtil::ResetCache();
  EXPECT_EQ(ChannelUtil::GetChannelId(), "desk-7");
  ChannelUtil::ResetCache();
  native::AppShell::Clear();
}

TEST(ChannelUtilNoShellTest, WithoutAnAppShellLogsAndReturnsEmpty) {
  engine::World world;
  testing_support::LogCapture log;
  // With no shell installed the failure must come back as a logged empty string, not as an
  // exception.
  native::AppShell::Clear();
  ChannelUtil::ResetCache();
  EXPECT_EQ(ChannelUtil::GetChannelId(), "");
  EXPECT_EQ(log.Count("GetAndroidChannel failed: "), 1u);
}

}  // namespace
}  // namespace hotlaunch
