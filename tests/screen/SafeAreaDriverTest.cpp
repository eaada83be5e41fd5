/*
 * Checks who owns and who updates the safe area service that SafeAreaDriver publishes globally.
 * Adding a driver creates its own service, calculates it and publishes it in place of an earlier
 * one, and each world step ticks it. The published service stays readable after its driver is
 * destroyed, but not in a new world.
 */
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/screen/SafeAreaDriver.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>

using namespace hotlaunch;

namespace {

using hotlaunch::SafeAreaDriver;

TEST(SafeAreaDriver, PublishesARecalculatedServiceAndTicksItEveryFrame) {
  engine::World world;
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  auto driver = engine::GameObject::Create("driver")->AddComponent<SafeAreaDriver>();
  auto service = SafeAreaDriver::Service();
  ASSERT_TRUE(service);
  EXPECT_EQ(service.get(), driver->OwnService().get());
  // The top inset is what the safe area leaves above it: 2340 - 2250 = 90, and 2340 - 2200 = 140
  // after the step.
  EXPECT_EQ(service->Top(), 90);
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2200});
  world.Step(0.25f);
  EXPECT_EQ(service->Top(), 140);
}

TEST(SafeAreaDriver, ALaterDriverReplacesThePublishedService) {
  engine::World world;
  auto first = engine::GameObject::Create("first")->AddComponent<SafeAreaDriver>();
  auto second = engine::GameObject::Create("second")->AddComponent<SafeAreaDriver>();
  EXPECT_EQ(SafeAreaDriver::Service().get(), second->OwnService().get());
  EXPECT_NE(first->OwnService().get(), second->OwnService().get());
}

TEST(SafeAreaDriver, ThePublishedServiceOutlivesItsDriverButIsNoLongerTicked) {
  engine::World world;
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  auto driver = engine::GameObject::Create("driver");
  driver->AddComponent<SafeAreaDriver>();
  engine::Destroy(driver.Get());
  // This step lets the destruction finish before the safe area changes.
  world.Step(0.25f);
  auto service = SafeAreaDriver::Service();
  ASSERT_TRUE(service);
  engine::HostEmulation::SetSafeArea({0, 0, 1080, 2000});
  world.Step(0.25f);
  // A service still being ticked would show 340 here.
  EXPECT_EQ(service->Top(), 90);
}

TEST(SafeAreaDriver, ANewEngineWorldStartsWithoutAPublishedService) {
  {
    engine::World world;
    engine::GameObject::Create("driver")->AddComponent<SafeAreaDriver>();
    EXPECT_TRUE(SafeAreaDriver::Service());
  }
  // The first world has ended with its scope, so a service found now would be left over from it.
  engine::World world;
  EXPECT_FALSE(SafeAreaDriver::Service());
}

}  // namespace
