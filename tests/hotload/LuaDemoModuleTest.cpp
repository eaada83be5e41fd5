/*
 * Bundles the demo's Lua logic from the source tree, loads it and expects the same greeting, hub
 * use and timing as from the native demo, plus a tween. Frames are stepped by hand at 0.25 s, so
 * the two seconds of play take exactly eight.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include "tests/hotload/LuaTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

/// The demo's Lua logic, bundled as source as `hotlaunch demo --logic lua` does.
const hotload::Module& LoadLuaDemo() {
  // The false keeps the chunks as source. Bundling from the source tree means edits to the scripts
  // are tested without a build step.
  base::Result<hotload::BuiltBundle> build =
      hotload::BuildBundle(std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "demo" / "logic-lua", false);
  if (!build) throw std::runtime_error(build.ErrorText());
  auto loaded = hotload_test::LoadLuaBundle(build->bytes);
  if (!loaded) throw std::runtime_error(loaded.ErrorText());
  return **loaded;
}

class LuaDemoModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set after the world member is constructed, because a new world resets the application's
    // identity that the greeting prints.
    engine::HostEmulation::SetProductName("hotlaunch demo");
    engine::HostEmulation::SetAppVersion("1.0.0");
  }
  engine::World world;
  // Part of the fixture, so it already captures the line that the runtime logs while loading.
  testing_support::LogCapture log;
};

TEST_F(LuaDemoModuleTest, EnterGameBehavesAsTheNativeDemoAndFliesItsTween) {
  auto hub = engine::GameObject::Create("Hub")->AddComponent<hotlaunch::UpdateEventControl>();
  const hotload::Module& module = LoadLuaDemo();
  EXPECT_EQ(log.Count("Hotfix.dll: the game logic is loaded by the Lua backend"), 1u);
  // Drops the load line so that the lists below hold only what the logic itself logs.
  log.Clear();

  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            std::vector<std::string>{"[GameEntry] Hello from hotlaunch demo 1.0.0: the game logic is running"});
  EXPECT_EQ(hub->ListenerCount(), 1u);

  for (int frame = 0; frame < 7; ++frame) world.Step(0.25f);
  EXPECT_FALSE(entry.IsDone());
  // The eighth frame brings the total from 1.75 s to 2.00 s.
  world.Step(0.25f);
  ASSERT_TRUE(entry.IsDone());
  // Rethrows the entry's failure, if there is one, so the test reports its text.
  entry.Result();
  EXPECT_EQ(hub->ListenerCount(), 0u);
  // The whole list is compared, which also fixes the order: the tween has to land before the entry
  // leaves.
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            (std::vector<std::string>{"[GameEntry] Hello from hotlaunch demo 1.0.0: the game logic is running",
                                      "[GameEntry] the logo flew its Bezier curve to (3.0, 0.0, 0.0)",
                                      "[GameEntry] played 2.00 s of game time in 8 frames; leaving EnterGame"}));
  EXPECT_TRUE(log.Texts(engine::LogLevel::Warning).empty());
}

TEST_F(LuaDemoModuleTest, EnterGameWithoutAHubStillCompletes) {
  const hotload::Module& module = LoadLuaDemo();
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  // The warning comes during the call itself, before any frame is stepped.
  EXPECT_EQ(log.Count("no UpdateEventControl in the scene"), 1u);
  world.StepUntil([&] { return entry.IsDone(); }, 0.25f, 20);
  ASSERT_TRUE(entry.IsDone());
  entry.Result();
  EXPECT_EQ(log.Count("leaving EnterGame"), 1u);
}

}  // namespace
