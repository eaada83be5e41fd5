/*
 * Checks the text conversion between UTF-8 and UTF-16, the lookup of the current Java activity,
 * and the choice between that activity and a desktop shell. The fixture's tests read the Java
 * calls back from the log that TestJvm keeps, while the last test takes the Java VM away first.
 * The shell is shared state: UseDefault sets what LookUp returns, so each platform switch is
 * followed by a new UseDefault.
 */
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/native/AndroidBridge.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/native/DesktopShell.h>
#include "tests/support/AndroidShellFixture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace hotlaunch::native {
namespace {

using testing_support::TestJvm;

TEST(Utf16Test, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""}, {"ascii", u"ascii"}, {"检测", u"检测"}, {"\U0001F600!", u"\U0001F600!"}, {"é", u"é"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf16Test, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  // A character cut short gives one replacement for the whole fragment: two bytes of a three-byte
  // sequence become one U+FFFD, not two.
  EXPECT_EQ(Utf8ToUtf16("\xE6\xA3"), u"\uFFFD");
  // A lone high surrogate becomes U+FFFD, the bytes EF BF BD, and the x after it survives.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

class AndroidBridgeTest : public testing_support::AndroidShellFixture {};

TEST_F(AndroidBridgeTest, LooksUpTheCurrentActivity) {
  auto activity = AndroidBridge::LookUpCurrentActivity();
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(activity->GetProperty("OV_CHANNEL_ID"), "channel-42");
  activity->Report("a", "b");
  EXPECT_EQ(TestJvm::TakeLog(), "TestActivity.getPropertiesValue(OV_CHANNEL_ID)\nTestActivity.shushuReport(a|b)\n");
  // Without an activity the lookup gives null; it throws only when the VM itself is absent, as
  // LookupFailsClearly checks.
  TestJvm::InstallActivity(nullptr);
  EXPECT_EQ(AndroidBridge::LookUpCurrentActivity(), nullptr);
}

TEST_F(AndroidBridgeTest, DefaultChoiceFollowsThePlatform) {
  testing_support::ScratchFolder folder;
  // The file and the activity hold different values for the same key, so the value read back tells
  // which shell was chosen.
  const auto appJson = folder.Write("app.json", R"({"properties": {"OV_CHANNEL_ID": "desktop"}})");
  engine::HostEmulation::SetPlatform(engine::RuntimePlatform::Android);
  AppShell::UseDefault(appJson, folder.Path(), nullptr);
  EXPECT_EQ(AppShell::LookUp()->GetProperty("OV_CHANNEL_ID"), "channel-42");
  engine::HostEmulation::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
  AppShell::UseDefault(appJson, folder.Path(), nullptr);
  EXPECT_EQ(AppShell::LookUp()->GetProperty("OV_CHANNEL_ID"), "desktop");
}

TEST(AndroidBridgeWithoutVmTest, LookupFailsClearly) {
  AndroidBridge::SetJavaVM(nullptr);
  EXPECT_FALSE(AndroidBridge::HasJavaVM());
  EXPECT_THROW(AndroidBridge::LookUpCurrentActivity(), JavaError);
  testing_support::ScratchFolder folder;
  engine::World world;
  engine::HostEmulation::SetPlatform(engine::RuntimePlatform::Android);
  AppShell::UseDefault(folder / "app.json", folder.Path(), nullptr);  // an emulated Android: desktop shell
  EXPECT_NE(dynamic_cast<DesktopShell*>(AppShell::LookUp().get()), nullptr);
  // No fixture tidies up after this test, so it drops the shell it installed itself.
  AppShell::Clear();
}

}  // namespace
}  // namespace hotlaunch::native
