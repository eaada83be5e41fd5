/*
 * Runs the demo's built files through the runtime: the metadata images are supplemented, then the
 * native logic is loaded and its EnterGame is driven to its end. The tests step a world by hand in
 * frames of 0.25 s, so the times and frame counts in the expected log lines are exact.
 * Supplemented metadata is state of the process, which the fixture clears on both sides of a test.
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
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include "tests/hotload/HotloadTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotload_test::ReadBytes;

// The directory is a build definition, so the demo logic must have been built before these tests
// run.
std::filesystem::path DemoFile(std::string_view name) { return std::filesystem::path(HOTLAUNCH_DEMO_LOGIC_DIR) / name; }

class DemoModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list of supplemented assemblies is compared as a whole, so leftovers of an earlier test
    // would break it.
    hotload::Runtime::ForgetMetadata();
    // The world resets the application's identity; set it as the host would from app.json.
    engine::HostEmulation::SetProductName("hotlaunch demo");
    engine::HostEmulation::SetAppVersion("1.0.0");
  }
  void TearDown() override { hotload::Runtime::ForgetMetadata(); }

  // The caller keeps the reference after the local result is gone, so the module must live on
  // without it. Failures throw, because gtest's fatal assertions cannot leave a function that
  // returns a value.
  static const hotload::Module& LoadDemo() {
    const std::string bytes = ReadBytes(DemoFile(hotload::HOTFIX_DLL));
    auto result = hotload::Runtime::LoadModule(hotload_test::Verified(std::string(hotload::HOTFIX_DLL), bytes));
    if (!result) throw std::runtime_error(result.ErrorText());
    return **result;
  }

  engine::World world;
};

TEST_F(DemoModuleTest, TheFourImagesAreSupplementedInSuperSetMode) {
  EXPECT_EQ(hotload::TASKS_ASSEMBLY_FILE, std::string(hotload::TASKS_ASSEMBLY_NAME) + ".dll");
  const std::vector<std::string> expected{"System.Core", "System", "hotlaunch.tasks", "mscorlib"};
  std::vector<std::string> names;
  for (std::string_view file : hotload::AOT_METADATA_FILES) {
    EXPECT_EQ(
        hotload::Runtime::LoadMetadataForAOTAssembly(ReadBytes(DemoFile(file)), hotload::HomologousImageMode::SuperSet),
        hotload::LoadImageErrorCode::Ok)
        << file;
    // stem() drops only the last extension, so a file System.Core.dll gives "System.Core".
    names.push_back(std::filesystem::path(file).stem().string());
  }
  EXPECT_EQ(names, expected);
  // Compared in order, so the assemblies must also be listed in the order they were supplemented.
  EXPECT_EQ(hotload::Runtime::SupplementedAssemblies(), expected);  // each image names its own assembly
  EXPECT_FALSE(hotload::Runtime::FindMetadata(hotload::TASKS_ASSEMBLY_NAME)->entries.empty());
}

TEST_F(DemoModuleTest, EnterGameGreetsPlaysTwoSecondsOnTheHubAndCompletes) {
  testing_support::LogCapture log;
  // The hub has to exist before EnterGame runs, which looks for it in the scene.
  auto hub = engine::GameObject::Create("Hub")->AddComponent<hotlaunch::UpdateEventControl>();
  const hotload::Module& module = LoadDemo();
  EXPECT_EQ(log.Count("the game logic is loaded by the native backend"), 1u);
  log.Clear();

  // The call runs the entry up to its first wait, so the greeting and the hub listener are there
  // before any frame is stepped.
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            std::vector<std::string>{"[GameEntry] Hello from hotlaunch demo 1.0.0: the game logic is running"});
  EXPECT_EQ(hub->ListenerCount(), 1u);

  // Seven frames make 1.75 s, just short of the two seconds; the eighth reaches 2.00 s and ends
  // the entry.
  for (int frame = 0; frame < 7; ++frame) world.Step(0.25f);
  EXPECT_FALSE(entry.IsDone());
  world.Step(0.25f);
  ASSERT_TRUE(entry.IsDone());
  EXPECT_FALSE(entry.IsFaulted());
  // The logic must take its listener off the hub again before it completes.
  EXPECT_EQ(hub->ListenerCount(), 0u);
  const auto lines = log.Texts(engine::LogLevel::Info);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[GameEntry] played 2.00 s of game time in 8 frames; leaving EnterGame");
  EXPECT_TRUE(log.Texts(engine::LogLevel::Warning).empty());
}

TEST_F(DemoModuleTest, EnterGameWithoutAHubStillCompletes) {
  testing_support::LogCapture log;
  const hotload::Module& module = LoadDemo();
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  EXPECT_EQ(log.Count("no UpdateEventControl in the scene"), 1u);
  // With no hub to count frames on, the test asks only that the entry ends, not on which frame.
  world.StepUntil([&] { return entry.IsDone(); }, 0.25f, 20);
  EXPECT_TRUE(entry.IsDone());
  EXPECT_EQ(log.Count("leaving EnterGame"), 1u);
}

}  // namespace
