#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/settings/GraphicsSetting.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/DeviceProfile.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Preferences.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

using hotlaunch::EGraphicsQuality;
using hotlaunch::GraphicsSetting;

// Members are built in declaration order and before the constructor body, so the world and the
// folder both exist when the data path is set. Google Test makes a new fixture object for each
// test, which sets the path again before the body runs.
struct GraphicsFixture : ::testing::Test {
  engine::World world;
  test_support::TempDir sandbox;  // the preference store lives here

  GraphicsFixture() { engine::HostEmulation::SetPersistentDataPath(sandbox.Path().string()); }

  /// Emulates a device the way the host does from app.json or --device.
  static void UseDevice(const std::string& overrides) {
    engine::DeviceProfile profile;
    // A fatal assertion only leaves this helper, not the calling test. With a bad override string
    // the profile is not applied and the test goes on with the previous device, already marked as
    // failed.
    ASSERT_EQ(profile.ApplyOverrides(overrides).ErrorText(), "");
    profile.Apply();
  }
};

TEST_F(GraphicsFixture, AndroidTiersAtTheirThresholds) {
  struct Case {
    int memory, cpus, mhz;
    EGraphicsQuality expected;
  };
  const Case cases[] = {
      {8000, 8, 3000, EGraphicsQuality::Top},    {7999, 8, 3000, EGraphicsQuality::Medium},
      {12000, 8, 2600, EGraphicsQuality::High},  {12000, 4, 3200, EGraphicsQuality::Medium},
      {3899, 8, 3000, EGraphicsQuality::Low},    {6000, 8, 1999, EGraphicsQuality::Low},
      {8000, 7, 3000, EGraphicsQuality::High},   {8000, 6, 2600, EGraphicsQuality::High},
      {8000, 5, 2600, EGraphicsQuality::Medium}, {8000, 8, 2599, EGraphicsQuality::Medium},
      {3900, 4, 2000, EGraphicsQuality::Medium}, {3900, 3, 2000, EGraphicsQuality::Low},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory) + " MB, " + std::to_string(c.cpus) + " cpus, " + std::to_string(c.mhz) +
                 " MHz");
    engine::HostEmulation::SetSystemMemorySize(c.memory);
    engine::HostEmulation::SetProcessorCount(c.cpus);
    engine::HostEmulation::SetProcessorFrequency(c.mhz);
    EXPECT_EQ(GraphicsSetting::GetAndroidGraphicsQuality(), c.expected);
  }
}

// The upper limits belong to the lower tier: 1024 MB is still Low and 1025 is Medium, 2500 is
// Medium and 2501 High, 4000 is High and 4001 Top.
TEST_F(GraphicsFixture, IOSTiersAtTheirThresholds) {
  const std::pair<int, EGraphicsQuality> cases[] = {
      {1024, EGraphicsQuality::Low},  {1025, EGraphicsQuality::Medium}, {2500, EGraphicsQuality::Medium},
      {2501, EGraphicsQuality::High}, {4000, EGraphicsQuality::High},   {4001, EGraphicsQuality::Top},
  };
  for (auto [memory, expected] : cases) {
    SCOPED_TRACE(memory);
    engine::HostEmulation::SetSystemMemorySize(memory);
    EXPECT_EQ(GraphicsSetting::GetIOSGraphicsQuality(), expected);
  }
}

TEST_F(GraphicsFixture, TierTables) {
  struct Case {
    int value;
    float scale;
    int rate;
  };
  // The values 0 and 7 have no row of their own in the tables and must get the fallback of full
  // scale at 60 frames.
  for (const Case c : {Case{1, 0.75f, 30}, Case{2, 0.75f, 60}, Case{3, 1.0f, 60}, Case{4, 1.0f, 60}, Case{0, 1.0f, 60},
                       Case{7, 1.0f, 60}}) {
    SCOPED_TRACE(c.value);
    // Exact comparison of floats works here because 0.75 and 1.0 have exact binary forms.
    EXPECT_EQ(GraphicsSetting::GetScale(static_cast<EGraphicsQuality>(c.value)), c.scale);
    EXPECT_EQ(GraphicsSetting::GetFrameRate(static_cast<EGraphicsQuality>(c.value)), c.rate);
  }
}

TEST_F(GraphicsFixture, ResolutionsScaleFromTheNativeSizeAndCapTheHeight) {
  struct Case {
    int nativeWidth, nativeHeight, quality;
    int width, height, rate;
  };
  const Case cases[] = {
      {1080, 2400, 2, 810, 1800, 60},  {1080, 2400, 1, 810, 1800, 30},  {1080, 2400, 3, 1053, 2340, 60},
      {1080, 2400, 4, 1080, 2400, 60}, {1440, 3200, 1, 1053, 2340, 30}, {2400, 1080, 2, 1800, 810, 60},
      {2400, 1080, 3, 2400, 1080, 60}, {1080, 2340, 3, 1080, 2340, 60}, {1080, 2400, 7, 1053, 2340, 60},
      {1079, 2339, 2, 810, 1755, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nativeWidth) + "x" + std::to_string(c.nativeHeight) + " tier " +
                 std::to_string(c.quality));
    GraphicsSetting::ScreenRealWidth = c.nativeWidth;
    GraphicsSetting::ScreenRealHeight = c.nativeHeight;
    GraphicsSetting::SetGraphicsQuality(static_cast<EGraphicsQuality>(c.quality));
    EXPECT_EQ(engine::Screen::Width(), c.width);
    EXPECT_EQ(engine::Screen::Height(), c.height);
    EXPECT_EQ(engine::Screen::RefreshRate(), c.rate);
  }
}

TEST_F(GraphicsFixture, InitializeDetectsFromTheEmulatedDeviceAndLogsTheTier) {
  UseDevice("platform=Android,size=1080x2400,memory=8000,cpus=8,mhz=3000");
  engine::Screen::SetFullScreenMode(engine::FullScreenMode::Windowed);
  // Capturing starts after the device is set up, since the whole list of info lines is compared
  // below and one extra line would fail the test.
  testing_support::LogCapture capture;
  GraphicsSetting::Initialize();
  EXPECT_EQ(GraphicsSetting::currentQuality, EGraphicsQuality::Top);
  EXPECT_EQ(GraphicsSetting::ScreenRealWidth, 1080);
  EXPECT_EQ(GraphicsSetting::ScreenRealHeight, 2400);
  EXPECT_EQ(capture.Texts(engine::LogLevel::Info),
            (std::vector<std::string>{"GetAndroidGraphicsQuality memory=8000 cpucount=8 freq=3000",
                                      "==============机型等级 = Top",
                                      "SetGraphicsQuality Top resolution=1080x2400 refreshRate=60"}));
  // The full-screen mode is kept.
  EXPECT_EQ(engine::Screen::FullScreen(), engine::FullScreenMode::Windowed);
}

// Medium turns 1440x3200 into 1053x2340. Going to Top afterwards must give 1440x3200 again, which
// is only possible if the native size was remembered. SetGraphicsQuality changes the screen alone:
// currentQuality stays Medium and no preference is written.
TEST_F(GraphicsFixture, LaterTiersScaleFromTheNativeSizeNotTheAppliedOne) {
  UseDevice("platform=Android,size=1440x3200,memory=4000,cpus=8,mhz=2400");
  GraphicsSetting::Initialize();
  EXPECT_EQ(GraphicsSetting::currentQuality, EGraphicsQuality::Medium);
  EXPECT_EQ(engine::Screen::Width(), 1053);
  GraphicsSetting::SetGraphicsQuality(EGraphicsQuality::Top);
  EXPECT_EQ(engine::Screen::Width(), 1440);
  EXPECT_EQ(engine::Screen::Height(), 3200);
  EXPECT_EQ(GraphicsSetting::currentQuality, EGraphicsQuality::Medium);
  EXPECT_FALSE(engine::Preferences::HasKey(GraphicsSetting::GRAPHICS_SAVE_KEY));
}

TEST_F(GraphicsFixture, OtherPlatformsAreMediumAndIOSUsesMemoryAlone) {
  struct Case {
    const char* device;
    EGraphicsQuality expected;
  };
  // The iOS row has 2 cpus at 1000 MHz, which the Android rules would rate Low, so Top shows that
  // only memory counted. The loop can call Initialize repeatedly because detection stores no tier
  // that a later round would pick up.
  for (const Case c : {Case{"platform=LinuxPlayer,memory=16000", EGraphicsQuality::Medium},
                       Case{"platform=WebGLPlayer,memory=500", EGraphicsQuality::Medium},
                       Case{"platform=iOS,memory=6000,cpus=2,mhz=1000", EGraphicsQuality::Top}}) {
    SCOPED_TRACE(c.device);
    UseDevice(c.device);
    testing_support::LogCapture capture;
    GraphicsSetting::Initialize();
    EXPECT_EQ(GraphicsSetting::currentQuality, c.expected);
    EXPECT_EQ(capture.Count("==============机型等级 = " + hotlaunch::ToString(c.expected)), 1u);
    EXPECT_EQ(capture.Count("GetAndroidGraphicsQuality"), 0u);
  }
}

TEST_F(GraphicsFixture, AStoredTierIsAppliedWithoutDetection) {
  // Detection would rate this device Low, so High can only come from the stored value 3.
  UseDevice("platform=Android,size=1080x2400,memory=2000,cpus=4,mhz=1500");
  engine::Preferences::SetInt("Save_Graphics_Quality", 3);
  testing_support::LogCapture capture;
  GraphicsSetting::Initialize();
  EXPECT_EQ(GraphicsSetting::currentQuality, EGraphicsQuality::High);
  EXPECT_EQ(capture.Count("GetAndroidGraphicsQuality"), 0u);
  EXPECT_EQ(capture.Count("机型等级"), 0u);
  EXPECT_EQ(engine::Screen::Width(), 1053);
  EXPECT_EQ(engine::Screen::Height(), 2340);
}

// No range check is made on the stored number: 9 is kept in currentQuality and gets the fallback
// scale and rate. The height cap still applies, hence 1053x2340 rather than the native 1080x2400.
TEST_F(GraphicsFixture, AStoredValueOutsideTheTiersIsAppliedAsItIs) {
  UseDevice("platform=Android,size=1080x2400");
  engine::Preferences::SetInt("Save_Graphics_Quality", 9);
  GraphicsSetting::Initialize();
  EXPECT_EQ(static_cast<int>(GraphicsSetting::currentQuality), 9);
  EXPECT_EQ(engine::Screen::Width(), 1053);
  EXPECT_EQ(engine::Screen::Height(), 2340);
  EXPECT_EQ(engine::Screen::RefreshRate(), 60);
}

}  // namespace
