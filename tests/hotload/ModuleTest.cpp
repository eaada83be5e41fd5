#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/HotloadError.h>
#include <hotlaunch/platform/hotload/Module.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include "tests/hotload/HotloadTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotload_test::LoadTestModule;

/// The way the launcher enters the game logic: look the entry up, invoke it, await its task.
tasks::Task<> Enter(const hotload::Module* module, std::vector<std::string>* events) {
  // The body runs at once up to the first wait, so this event is recorded before Enter returns to
  // its caller. The coroutine keeps both raw pointers, so the module and the vector must outlive
  // the returned task.
  events->push_back("invoke");
  tasks::Task<> entry = module->GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  events->push_back("returned");
  // Suspends only if the entry's task is still pending. A failed task rethrows here, so
  // "completed" would not be recorded.
  co_await entry;
  events->push_back("completed");
}

std::string LookupError(const hotload::Module& module, const char* type, const char* method) {
  try {
    module.GetStaticMethod(type, method).InvokeAwaitable().Forget();
  } catch (const hotload::HotloadError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ModuleTest, EnterGameIsLookedUpInvokedAndItsTaskAwaited) {
  engine::World world;
  testing_support::LogCapture log;
  const hotload::Module& module = LoadTestModule("GoodModule.so");
  std::vector<std::string> events;
  tasks::Task<> entering = Enter(&module, &events);
  EXPECT_EQ(events, (std::vector<std::string>{"invoke", "returned"}));
  const std::string loaded = "GoodModule.so: the game logic is loaded by the native backend";
  EXPECT_EQ(log.Texts(engine::LogLevel::Info), (std::vector<std::string>{loaded, "good module: entered"}));

  for (int frame = 0; frame < 3; ++frame) world.Step(0.25f);
  EXPECT_FALSE(entering.IsDone());
  world.Step(0.25f);
  ASSERT_TRUE(entering.IsDone());
  EXPECT_FALSE(entering.IsFaulted());
  EXPECT_EQ(events, (std::vector<std::string>{"invoke", "returned", "completed"}));
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            (std::vector<std::string>{loaded, "good module: entered", "good module: finished"}));
  EXPECT_EQ(*module.GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 1);  // called exactly once
}

TEST(ModuleTest, ATaskWithAResultCountsAsAwaitable) {
  engine::World world;
  const hotload::Module& module = LoadTestModule("GoodModule.so");
  const hotload::ModuleMethod& answer = module.GetStaticMethod("GameEntry", "Answer");
  // InvokeAwaitable drops the result type: this task tells when the answer is ready but not what
  // it is.
  tasks::Task<> awaitable = answer.InvokeAwaitable();
  EXPECT_FALSE(awaitable.IsDone());
  world.Step(0.25f);
  EXPECT_TRUE(awaitable.IsDone());

  // A second call starts a new task, which needs its own step. Invoke keeps the Task<int> inside
  // the Value, so the 42 can be read afterwards.
  const hotload::Value value = answer.Invoke();
  ASSERT_NE(value.Get<tasks::Task<int>>(), nullptr);
  world.Step(0.25f);
  EXPECT_EQ(value.Get<tasks::Task<int>>()->Result(), 42);
  EXPECT_EQ(*module.GetStaticMethod("Tools.Version", "Name").Invoke().Get<std::string>(), "good");
}

TEST(ModuleTest, AMissingTypeOrMethodIsNamedInTheError) {
  const hotload::Module& good = LoadTestModule("GoodModule.so");
  const hotload::Module& noEntry = LoadTestModule("NoEntryModule.so");
  EXPECT_EQ(LookupError(noEntry, "GameEntry", "EnterGame"),
            "type \"GameEntry\" not found in module \"NoEntryModule.so\"");
  EXPECT_FALSE(noEntry.FindType("GameEntry"));  // "Game.GameEntry" and "GameApp" do not count
  EXPECT_TRUE(noEntry.FindType("GameApp"));
  EXPECT_EQ(LookupError(good, "GameEntry", "enterGame"),
            "method \"enterGame\" not found on type \"GameEntry\" of module \"GoodModule.so\"");
  EXPECT_EQ(LookupError(good, "gameentry", "EnterGame"), "type \"gameentry\" not found in module \"GoodModule.so\"");
}

TEST(ModuleTest, AnEntryThatReturnsNoTaskFailsWithItsType) {
  const hotload::Module& module = LoadTestModule("NonTaskModule.so");
  EXPECT_EQ(LookupError(module, "GameEntry", "EnterGame"), "GameEntry.EnterGame returned int, not an awaitable task");
  EXPECT_EQ(LookupError(module, "GameEntry", "ReturnsNothing"),
            "GameEntry.ReturnsNothing returned void, not an awaitable task");
  EXPECT_EQ(LookupError(module, "GameEntry", "ReturnsEmptyTask"),
            "GameEntry.ReturnsEmptyTask returned an empty task, not an awaitable task");
  const std::string text = LookupError(module, "GameEntry", "ReturnsText");
  EXPECT_TRUE(text.starts_with("GameEntry.ReturnsText returned std::")) << text;
  EXPECT_TRUE(text.ends_with(", not an awaitable task")) << text;
}

TEST(ModuleTest, AnEntryThatThrowsFailsWithItsMessage) {
  engine::World world;
  const hotload::Module& module = LoadTestModule("ThrowingModule.so");
  EXPECT_EQ(LookupError(module, "GameEntry", "EnterGame"),
            "GameEntry.EnterGame threw: the game logic refused to start");
  EXPECT_EQ(LookupError(module, "GameEntry", "ThrowInt"),
            "GameEntry.ThrowInt threw an exception that is not a std::exception");
  EXPECT_THROW(module.GetStaticMethod("GameEntry", "EnterGame").Invoke(), hotload::InvocationError);
}

TEST(ModuleTest, AnEntryTaskThatFailsLaterFailsItsAwaiter) {
  engine::World world;
  const hotload::Module& module = LoadTestModule("ThrowingModule.so");
  // Unlike EnterGame in this module, FailLater returns a pending task, so the call itself succeeds
  // and the failure arrives with the next step.
  tasks::Task<> running = module.GetStaticMethod("GameEntry", "FailLater").InvokeAwaitable();
  EXPECT_FALSE(running.IsDone());
  world.Step(0.25f);
  ASSERT_TRUE(running.IsFaulted());
  try {
    running.Result();
    // Reached only if Result returns normally; without it, a lost exception would let the test
    // pass.
    ADD_FAILURE() << "the failure did not carry over";
  } catch (const std::runtime_error& error) {
    // The exception thrown in the module arrives with its type and text intact, not wrapped as it
    // is when the call itself throws.
    EXPECT_STREQ(error.what(), "the game logic failed while running");
  }
}

TEST(ModuleTest, AnAlreadyCompleteEntryTaskEndsTheWaitAtOnce) {
  engine::World world;
  testing_support::LogCapture log;
  const hotload::Module& module = LoadTestModule("CompletedModule.so");
  std::vector<std::string> events;
  tasks::Task<> entering = Enter(&module, &events);
  // Awaiting a finished task does not suspend, so Enter runs to its end inside the call that
  // started it.
  EXPECT_TRUE(entering.IsDone());  // no frame ran
  EXPECT_FALSE(entering.IsFaulted());
  EXPECT_EQ(events, (std::vector<std::string>{"invoke", "returned", "completed"}));
  EXPECT_EQ(log.Count("completed module: entered"), 1u);
}

}  // namespace
