/*
 * Checks that SafeAreaFullAdapter fits a rectangle to the safe area by anchors alone. An adapter
 * subscribes to the service published when it is added, fits its rectangle at once and fits it
 * again on each notification, which a world step triggers through the driver. A driver therefore
 * has to exist before the panel is made. Subscriptions belong to the service they were made on,
 * even after a newer one is published.
 */
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/screen/SafeAreaFullAdapter.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/screen/SafeAreaDriver.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::SafeAreaDriver;
using hotlaunch::SafeAreaFullAdapter;
using hotlaunch::SafeAreaService;

// Works only for objects created with a Rect transform; for a plain one the cast throws
// std::bad_cast.
engine::RectTransform& RectOf(engine::GameObject& object) {
  return dynamic_cast<engine::RectTransform&>(object.transform());
}

struct AdapterFixture : ::testing::Test {
  engine::World world;
  engine::Ref<SafeAreaDriver> driver;

  // The screen is set first because the driver's service takes its first values when the driver is
  // added. Called again in the same world, this publishes a new service that later panels use.
  void StartDriver(engine::Rect safe) {
    engine::HostEmulation::SetDeviceScreen(1080, 2340, safe);
    driver = engine::GameObject::Create("driver")->AddComponent<SafeAreaDriver>();
  }
  // The offsets are set to odd values before the adapter is added, so a test can tell whether the
  // adapter cleared them or left them alone.
  static engine::Ref<engine::GameObject> MakePanel() {
    auto panel = engine::GameObject::Create("panel", engine::TransformKind::Rect);
    RectOf(*panel).SetOffsetMin({12, 34});
    RectOf(*panel).SetOffsetMax({-5, -6});
    panel->AddComponent<SafeAreaFullAdapter>();
    return panel;
  }
};

TEST_F(AdapterFixture, AnchorsCoverTheSafeAreaWithZeroOffsets) {
  struct Case {
    const char* what;
    engine::Rect safe;
    engine::Vector2 anchorMin, anchorMax;
  };
  // Anchors are fractions of the screen, measured from the bottom. With the home bar, the lower
  // one is 60 / 2340 and the upper one (60 + 2190) / 2340, the same 0.9615 as with the notch
  // alone.
  const Case cases[] = {
      {"full screen", {0, 0, 1080, 2340}, {0, 0}, {1, 1}},
      {"notch of 90 at the top", {0, 0, 1080, 2250}, {0, 0}, {1, 2250.0f / 2340.0f}},
      {"notch and home bar", {0, 60, 1080, 2190}, {0, 60.0f / 2340.0f}, {1, 2250.0f / 2340.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartDriver(c.safe);
    auto panel = MakePanel();
    EXPECT_EQ(RectOf(*panel).AnchorMin(), c.anchorMin);
    EXPECT_EQ(RectOf(*panel).AnchorMax(), c.anchorMax);
    EXPECT_EQ(RectOf(*panel).OffsetMin(), (engine::Vector2{0, 0}));
    EXPECT_EQ(RectOf(*panel).OffsetMax(), (engine::Vector2{0, 0}));
  }
  EXPECT_NEAR(2250.0f / 2340.0f, 0.9615f, 0.0001f);
}

TEST_F(AdapterFixture, FollowsEveryChangeOfTheSafeArea) {
  StartDriver({0, 0, 1080, 2340});
  auto panel = MakePanel();
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2250});
  world.Step(0.25f);
  EXPECT_EQ(RectOf(*panel).AnchorMax(), (engine::Vector2{1, 2250.0f / 2340.0f}));
}

TEST_F(AdapterFixture, DestroyingAnAdapterRemovesOnlyItsOwnSubscription) {
  StartDriver({0, 0, 1080, 2250});
  auto first = MakePanel();
  auto second = MakePanel();
  EXPECT_EQ(driver->OwnService()->ListenerCount(), 2u);
  engine::Destroy(first.Get());
  // The adapter's subscription is gone once the destruction has been carried out in this step.
  world.Step(0.25f);
  EXPECT_EQ(driver->OwnService()->ListenerCount(), 1u);
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2200});
  world.Step(0.25f);
  EXPECT_EQ(RectOf(*second).AnchorMax(), (engine::Vector2{1, 2200.0f / 2340.0f}));
}

TEST_F(AdapterFixture, AfterItsServiceWasReplacedTheNewerServiceKeepsItsListenersAndTheOlderNeverCallsIt) {
  StartDriver({0, 0, 1080, 2250});
  auto oldPanel = MakePanel();
  // Held here so that the first service can still be inspected once another one is published.
  std::shared_ptr<SafeAreaService> older = driver->OwnService();
  auto newer = engine::GameObject::Create("newer")->AddComponent<SafeAreaDriver>();
  auto newPanel = MakePanel();
  // The old panel stays with the older service, so only the new panel counts here.
  EXPECT_EQ(newer->OwnService()->ListenerCount(), 1u);
  engine::Destroy(oldPanel.Get());
  world.Step(0.25f);
  EXPECT_EQ(newer->OwnService()->ListenerCount(), 1u);
  // The older driver still ticks; its notification must not reach the destroyed adapter.
  EXPECT_EQ(older->ListenerCount(), 0u);
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2000});
  world.Step(0.25f);
  // The older service did see the change (2340 - 2000 = 340), so the missing call is due to its
  // empty listener list and not to a missed tick.
  EXPECT_EQ(older->Top(), 340);
  EXPECT_EQ(RectOf(*newPanel).AnchorMax(), (engine::Vector2{1, 2000.0f / 2340.0f}));
}

TEST_F(AdapterFixture, WithoutAPublishedServiceTheRectangleStaysAsItIsWithAWarning) {
  testing_support::LogCapture capture;
  // No driver was started, so the panel keeps the offsets from MakePanel and its default centred
  // anchors.
  auto panel = MakePanel();
  EXPECT_EQ(RectOf(*panel).OffsetMin(), (engine::Vector2{12, 34}));
  EXPECT_EQ(RectOf(*panel).AnchorMax(), (engine::Vector2{0.5f, 0.5f}));
  EXPECT_EQ(capture.Count("create a SafeAreaDriver first"), 1u);
  // Destroying an adapter that never subscribed must also pass without trouble.
  engine::Destroy(panel.Get());
  world.Step(0.25f);
}

TEST_F(AdapterFixture, OnAPlainTransformNothingIsFitted) {
  StartDriver({0, 0, 1080, 2250});
  auto plain = engine::GameObject::Create("plain");
  plain->AddComponent<SafeAreaFullAdapter>();
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2000});
  world.Step(0.25f);
  // The adapter subscribes even without a rectangle, so the change above did reach it and had to
  // be ignored.
  EXPECT_EQ(driver->OwnService()->ListenerCount(), 1u);
}

}  // namespace
