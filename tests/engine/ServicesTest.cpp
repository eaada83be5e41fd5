/*
 * Covers stored preferences, device profile overrides and two maths helpers. The preference tests
 * point a world at a temporary directory and read values back through a later world or past a
 * damaged file. The profile tests parse override strings into a DeviceProfile, whose values show
 * up in the Screen, Application and SystemInfo services after Apply. Tables of inputs pin down the
 * safe area and the exact error texts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/DeviceProfile.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Preferences.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

TEST(PreferencesTest, ValuesPersistAcrossWorldsInTheSandbox) {
  // Declared outside the inner block so that the directory outlives the first world. The block
  // ends that world before the second is created, so the values have to survive the change of
  // worlds.
  test_support::TempDir dir;
  {
    engine::World world;
    engine::HostEmulation::SetPersistentDataPath(dir.Path().string());
    EXPECT_EQ(engine::Preferences::GetInt("Save_Graphics_Quality"), 0);
    engine::Preferences::SetInt("Save_Graphics_Quality", 3);
    engine::Preferences::SetString("name", "玩家");
  }
  engine::World world;
  engine::HostEmulation::SetPersistentDataPath(dir.Path().string());
  EXPECT_EQ(engine::Preferences::GetInt("Save_Graphics_Quality"), 3);
  EXPECT_EQ(engine::Preferences::GetString("name"), "玩家");
  EXPECT_EQ(engine::Preferences::GetInt("name", -1), -1);  // a string is not an int
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "prefs.json.tmp"));
}

TEST(PreferencesTest, ADamagedFileIsIgnoredNotFatal) {
  test_support::TempDir dir;
  // The damaged file must be in place before the first read; the read then yields the caller's
  // fallback, 7.
  std::ofstream(dir.Path() / "prefs.json") << "{broken";
  engine::World world;
  engine::HostEmulation::SetPersistentDataPath(dir.Path().string());
  EXPECT_EQ(engine::Preferences::GetInt("x", 7), 7);
}

TEST(DeviceProfileTest, OverridesAreParsedAndAppliedToTheServices) {
  engine::World world;
  engine::DeviceProfile profile;
  EXPECT_EQ(
      profile.ApplyOverrides("size=1440x3200,safeTop=90,platform=IPhonePlayer,memory=3000,cpus=6,mhz=2600").ErrorText(),
      "");
  profile.Apply();
  EXPECT_EQ(engine::Screen::Width(), 1440);
  EXPECT_EQ(engine::Screen::Height(), 3200);
  // safeTop=90 shortens the height, 3200 - 90 = 3110, and leaves y at 0, so y counts from the
  // bottom edge.
  EXPECT_EQ(engine::Screen::SafeArea(), (engine::Rect{0, 0, 1440, 3110}));
  EXPECT_EQ(engine::Application::Platform(), engine::RuntimePlatform::IPhonePlayer);
  EXPECT_EQ(engine::SystemInfo::SystemMemorySize(), 3000);
  EXPECT_EQ(engine::SystemInfo::ProcessorCount(), 6);
  EXPECT_EQ(engine::SystemInfo::ProcessorFrequency(), 2600);

  // A new size resets the safe area; a tall iPhone screen gets its notch and home indicator.
  struct Cut {
    const char* overrides;
    engine::Rect safeArea;
  };
  // The insets grow with the screen height. At 2532 the bottom is 102 and the top 2532 - 102 -
  // 2289 = 141; at 3200 they are 129 and 3200 - 129 - 2893 = 178. The first two rows also swap the
  // keys, so the order of size and platform must not matter. An explicit safeTop=0 removes the
  // bottom inset too.
  for (const Cut& c : {Cut{"size=1440x3200,platform=IPhonePlayer", {0, 129, 1440, 2893}},
                       Cut{"platform=IPhonePlayer,size=1170x2532", {0, 102, 1170, 2289}},
                       Cut{"size=1440x3200,platform=IPhonePlayer,safeTop=0", {0, 0, 1440, 3200}},
                       Cut{"size=1536x2048,platform=IPhonePlayer", {0, 0, 1536, 2048}},
                       Cut{"size=1440x3200,platform=Android", {0, 0, 1440, 3200}}}) {
    engine::DeviceProfile cut;
    // Fixes the starting platform, so that a row gets the iPhone insets only through its own text.
    cut.platform = engine::RuntimePlatform::Android;
    ASSERT_EQ(cut.ApplyOverrides(c.overrides).ErrorText(), "") << c.overrides;
    EXPECT_EQ(cut.safeArea, c.safeArea) << c.overrides;
  }

  struct Bad {
    const char* overrides;
    const char* error;
  };
  const Bad cases[] = {
      {"size=10", "device override size needs WIDTHxHEIGHT, not \"10\""},
      {"memory=lots", "device override memory needs a whole number, not \"lots\""},
      {"colour=red",
       "unknown device override \"colour\"; the keys are size, width, height, safeTop, safeBottom, "
       "platform, language, memory (memoryMB), cpus (processorCount), mhz (processorMHz), model"},
      {"platform=Amiga", "device override platform: unknown platform \"Amiga\""},
      {"width", "device override \"width\" is not key=value"},
  };
  for (const Bad& c : cases) {
    // A fresh profile for each row keeps a failed parse from affecting the next.
    engine::DeviceProfile other;
    EXPECT_EQ(other.ApplyOverrides(c.overrides).ErrorText(), c.error) << c.overrides;
  }
}

TEST(MathTest, SmoothDampApproachesWithoutOvershoot) {
  float value = 0, velocity = 0;
  float previous = 0;
  for (int frame = 0; frame < 120; ++frame) {
    // The velocity is passed by reference and carries over from frame to frame. 120 frames of 1/60
    // s make 2 s, about 13 times the smoothing time of 0.15 s, which leaves room to settle at 1.
    value = engine::mathf::SmoothDamp(value, 1, velocity, 0.15f, std::numeric_limits<float>::infinity(), 1.0f / 60);
    EXPECT_LE(value, 1.0f);
    EXPECT_GE(value, previous);
    previous = value;
  }
  EXPECT_TRUE(engine::mathf::Approximately(value, 1.0f));
  // A zero delta leaves the value where it is.
  float still = 0.5f, v = 0;
  EXPECT_EQ(engine::mathf::SmoothDamp(still, 1, v, 0.15f, std::numeric_limits<float>::infinity(), 0), 0.5f);
}

TEST(MathTest, ApproximatelyUsesRelativeAndTinyAbsoluteTolerance) {
  EXPECT_TRUE(engine::mathf::Approximately(1.0f, 1.0f + 5e-7f));
  EXPECT_FALSE(engine::mathf::Approximately(1.0f, 1.00001f));
  // Near zero a relative tolerance shrinks to nothing, so a tiny absolute one has to take over.
  // The smallest float step there is about 1.4e-45: 1e-44 is 7 steps away and accepted, 1e-43 is
  // 71 steps away and refused.
  EXPECT_TRUE(engine::mathf::Approximately(0.0f, 1e-44f));
  EXPECT_FALSE(engine::mathf::Approximately(0.0f, 1e-43f));
}

}  // namespace
