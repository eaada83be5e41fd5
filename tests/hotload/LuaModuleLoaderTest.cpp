/*
 * Exercises the Lua backend from bundle to finished entry task: how the entry module's table
 * becomes types and methods, how waits resume with the engine's frames, and how failures and
 * limits surface. Scripts are written inline, bundled and signed by the helpers, then loaded
 * through the runtime as real logic is. A table of failing modules runs through one shared path
 * that records the stage at which each one ends. Waits advance only when a test steps the world,
 * so frame counts can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/hotload/HotloadError.h>
#include <hotlaunch/platform/hotload/LuaModuleLoader.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include "tests/hotload/LuaTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

using hotload_test::EnterGameRunning;
using hotload_test::LoadLuaBundle;
using hotload_test::LoadLuaMain;
using hotload_test::LuaBundleBytes;

// Tests start with a fresh world and an empty capture; the runtime's own load line is captured
// too, and tests that compare whole lists must clear or expect it.
class LuaModuleLoaderTest : public ::testing::Test {
 protected:
  engine::World world;
  testing_support::LogCapture log;
};

TEST_F(LuaModuleLoaderTest, TheEntryModulesTableOfTypesFillsTheRegistry) {
  // Each key of the returned table is a full type name, so "Tools.Version" is one type with a dot
  // in its name and not a nested table. Lua gives table keys in no fixed order, while the names
  // are expected in alphabetical order: Answer comes before EnterGame although it is defined after
  // it.
  const hotload::Module& module = LoadLuaMain(R"(
    local GameEntry = { VERSION = 3 }
    function GameEntry.EnterGame() end
    function GameEntry.Answer() end
    return { GameEntry = GameEntry, ["Tools.Version"] = { Name = function() end } }
  )");
  EXPECT_EQ(module.LoaderName(), "lua");
  EXPECT_EQ(module.Location(), "Hotfix.dll");
  EXPECT_EQ(module.Registry().TypeNames(), (std::vector<std::string>{"GameEntry", "Tools.Version"}));
  // Only functions are methods; the constant is not.
  EXPECT_EQ(module.FindType("GameEntry")->MethodNames(), (std::vector<std::string>{"Answer", "EnterGame"}));
  EXPECT_EQ(module.FindType("gameentry"), nullptr);  // exact names
  EXPECT_NE(module.Image().Describe().find("Lua module bundle of 1 modules"), std::string::npos);
  EXPECT_EQ(log.Count("Hotfix.dll: the game logic is loaded by the Lua backend"), 1u);
}

/// The native twin of the Lua entry below: the same waits, recording the frame of each step.
tasks::Task<> NativeEntry(std::vector<std::string>& steps) {
  // Steps go through a reference held across the waits, so the caller's vector must outlive the
  // task.
  steps.push_back("entered " + std::to_string(engine::World::Current().Time().frameCount));
  co_await tasks::NextFrame();
  steps.push_back("next frame " + std::to_string(engine::World::Current().Time().frameCount));
  co_await tasks::Delay(0.5);
  steps.push_back("delayed " + std::to_string(engine::World::Current().Time().frameCount));
  co_await tasks::Delay(0.25, tasks::TimeKind::Unscaled);
  steps.push_back("unscaled " + std::to_string(engine::World::Current().Time().frameCount));
}

TEST_F(LuaModuleLoaderTest, EnterGameRunsAsACoroutineResumedOnTheSameFramesAsNativeWaits) {
  // The script mirrors NativeEntry line by line, with the same texts; change both together.
  const hotload::Module& module = LoadLuaMain(EnterGameRunning(R"(
    LogUtil.Log("entered " .. Time.frameCount())
    tasks.NextFrame()
    LogUtil.Log("next frame " .. Time.frameCount())
    tasks.Delay(0.5)
    LogUtil.Log("delayed " .. Time.frameCount())
    tasks.Delay(0.25, "unscaled")
    LogUtil.Log("unscaled " .. Time.frameCount())
  )"));
  world.Step(0.1f);
  log.Clear();  // the runtime's line about the load
  // Declared before the task that writes to it, so it is destroyed after that task.
  std::vector<std::string> native;
  tasks::Task<> nativeTask = NativeEntry(native);
  tasks::Task<> lua = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  // Both entries have run to their first wait by now, inside the call and on the same frame.
  EXPECT_EQ(log.Texts(engine::LogLevel::Info), native);
  // A step of 0.1 s now counts as 0.2 s of game time. The scaled 0.5 s wait then takes about 3
  // steps instead of 5, and the unscaled 0.25 s wait still takes about 3; a backend that ignored
  // "unscaled" would need about 2 and fall out of step with the native task.
  world.SetTimeScale(2.0f);  // scaled and unscaled waits differ from here on
  // The limit of 40 frames keeps a wait that does not end from hanging the test; the assertion
  // after the loop reports it.
  for (int frame = 0; frame < 40 && !nativeTask.IsDone(); ++frame) {
    world.Step(0.1f);
    // Compared after every frame, so a difference shows on the frame where it starts and not just
    // at the end.
    EXPECT_EQ(lua.IsDone(), nativeTask.IsDone()) << "frame " << frame;
    EXPECT_EQ(log.Texts(engine::LogLevel::Info), native) << "frame " << frame;
  }
  ASSERT_TRUE(nativeTask.IsDone());
  EXPECT_EQ(native.size(), 4u);
  ASSERT_TRUE(lua.IsDone());
  EXPECT_FALSE(lua.IsFaulted());
}

TEST_F(LuaModuleLoaderTest, AnEntryThatReturnsWithoutWaitingIsACompletedTask) {
  const hotload::Module& module = LoadLuaMain(EnterGameRunning("LogUtil.Log('entered')"));
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  // Done without a single step: a script that does not wait finishes inside the call.
  EXPECT_TRUE(entry.IsDone());
  EXPECT_FALSE(entry.IsFaulted());
  EXPECT_EQ(log.Count("entered"), 1u);
}

TEST_F(LuaModuleLoaderTest, RequireFindsModulesOfTheBundleOnceEach) {
  // The counter is a global, so a second run of ui.shop would return a new table with count 2, and
  // both halves of the first assert would notice. In the loop, loop.a requires loop.b, which
  // requires loop.a while it is still loading; that must be an error the script can catch, not
  // endless recursion.
  auto loaded = LoadLuaBundle(LuaBundleBytes({
      {"main", EnterGameRunning(R"(
         local a, b = require("ui.shop"), require("ui.shop")
         assert(a == b and a.count == 1, "one load per module")
         local ok, err = pcall(require, "loop.a")
         assert(not ok and err:find("require loop"), err)
         LogUtil.Log("required")
       )")},
      {"ui.shop", "counter = (counter or 0) + 1\nreturn { count = counter }"},
      {"loop.a", "return require('loop.b')"},
      {"loop.b", "return require('loop.a')"},
  }));
  ASSERT_TRUE(loaded) << loaded.ErrorText();
  tasks::Task<> entry = (*loaded)->GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  ASSERT_TRUE(entry.IsDone());
  // Asserts that fail inside the script fault the task, and Result throws them here with their Lua
  // message.
  entry.Result();
  EXPECT_EQ(log.Count("required"), 1u);
}

TEST_F(LuaModuleLoaderTest, APrecompiledBundleRunsAndKeepsItsLinesForTracebacks) {
  test_support::TempDir dir;
  ASSERT_TRUE(
      base::files::WriteAtomically(dir.Path() / "main.lua", EnterGameRunning("tasks.NextFrame()\nerror('late')")));
  // Precompiling has to keep the debug information; without it Lua could not name the file and
  // line in the error or the traceback.
  base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(dir.Path(), true);
  ASSERT_TRUE(build) << build.ErrorText();
  auto loaded = LoadLuaBundle(build->bytes);
  ASSERT_TRUE(loaded) << loaded.ErrorText();
  tasks::Task<> entry = (*loaded)->GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  // One step is enough to pass NextFrame and reach the error, so the failure arrives through the
  // task and not from the call.
  world.Step(0.1f);
  ASSERT_TRUE(entry.IsFaulted());
  try {
    entry.Result();
    FAIL() << "no failure";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("GameEntry.EnterGame failed: main.lua:4: late"), std::string::npos) << text;
    EXPECT_NE(text.find("stack traceback:"), std::string::npos) << text;
  }
}

/// Where a failing module ends, as the launcher meets it.
enum class Ends {
  Load,    // Runtime::LoadModule gives an error: the loading stage fails
  Lookup,  // GetStaticMethod("GameEntry", "EnterGame") throws: the entry stage fails
  Invoke,  // the call throws an InvocationError: the entry stage fails
  Task,    // the entry task faults later: the entry stage fails
};

// One failing module, the stage where it must stop, and the text to find in its error.
struct Failing {
  // Becomes part of the gtest name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  hotload_test::LuaSources sources;
  Ends ends;
  // A part of the expected message, not the whole, which leaves tracebacks and prefixes out of the
  // comparison.
  const char* error;
};

class FailingLuaModuleTest : public ::testing::TestWithParam<Failing> {
 protected:
  engine::World world;
};

/// The text of the failure at the point where the case says it ends; fails the test if it ends
/// anywhere else.
std::string FailureOf(engine::World& world, const Failing& c) {
  // Walks the launcher's stages in order and leaves at the first one that fails. Each exit checks
  // that it is the expected one, so a module that fails too early or too late is noticed even when
  // its text matches. Exceptions of other types are not caught and fail the test by themselves.
  auto loaded = LoadLuaBundle(LuaBundleBytes(c.sources));
  if (!loaded) {
    EXPECT_EQ(c.ends, Ends::Load) << loaded.ErrorText();
    return loaded.ErrorText();
  }
  // A pointer, because a reference could not be bound inside the try block and used after it.
  const hotload::ModuleMethod* method = nullptr;
  try {
    method = &(*loaded)->GetStaticMethod("GameEntry", "EnterGame");
  } catch (const hotload::HotloadError& error) {
    EXPECT_EQ(c.ends, Ends::Lookup) << error.what();
    return error.what();
  }
  tasks::Task<> task;
  try {
    task = method->InvokeAwaitable();
  } catch (const hotload::InvocationError& error) {
    EXPECT_EQ(c.ends, Ends::Invoke) << error.what();
    return error.what();
  }
  // A task that has already faulted needs no more frames; otherwise the world is stepped until the
  // script reaches its error.
  world.StepUntil([&] { return task.IsDone(); }, 0.1f, 20);
  EXPECT_EQ(c.ends, Ends::Task);
  EXPECT_TRUE(task.IsFaulted());
  try {
    task.Result();
  } catch (const std::exception& error) {
    return error.what();
  }
  // Reached when the task did not throw; this text matches no case, so the caller's search fails
  // as well.
  return "(no failure)";
}

TEST_P(FailingLuaModuleTest, EndsWhereANativeModulesFailureWould) {
  const std::string error = FailureOf(world, GetParam());
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  // Load failures must also name the location and the backend, in the same form whatever went
  // wrong inside the bundle.
  if (GetParam().ends == Ends::Load) {
    EXPECT_NE(error.find("Hotfix.dll cannot be loaded as a Lua module: "), std::string::npos) << error;
  }
}

std::vector<Failing> FailingCases() {
  // A bundle whose sole module is main, for cases that need nothing to require.
  auto main = [](std::string source) { return hotload_test::LuaSources{{"main", std::move(source)}}; };
  auto entry = [&](const std::string& body) { return main(EnterGameRunning(body)); };
  // The case that wraps its endless loop in pcall checks that a script cannot swallow the budget
  // error and carry on. MemoryBomb keeps a new 1 MiB string per round, so 64 rounds at most reach
  // the 67108864 bytes (64 MiB). The cases on io, os and the like look for the variable name that
  // Lua puts into its nil errors: this proves the global is missing, where a mere failure to open
  // a file would not. "\27Lua" is the signature that marks a binary chunk.
  return {
      {"NoEntryModule", {{"game", "return {}"}}, Ends::Load, "the bundle has no entry module \"main\""},
      {"SyntaxError", main("return {"), Ends::Load, "main.lua:1:"},
      {"SyntaxErrorInARequiredModule",
       {{"main", "return require('ui')"}, {"ui", "local = 1"}},
       Ends::Load,
       "ui.lua:1:"},
      {"EntryModuleThrows", main("error('no start')"), Ends::Load, "main.lua:1: no start"},
      {"EntryModuleReturnsNoTable", main("return 42"), Ends::Load, "returned number, not a table of types"},
      {"ATypeThatIsNoTable", main("return { GameEntry = 1 }"), Ends::Load, "type \"GameEntry\" is a number"},
      {"GameEntryMissing", main("return { GameApp = { EnterGame = function() end } }"), Ends::Lookup,
       "type \"GameEntry\" not found in module \"Hotfix.dll\""},
      {"EnterGameMissing", main("return { GameEntry = { Start = function() end } }"), Ends::Lookup,
       "method \"EnterGame\" not found on type \"GameEntry\" of module \"Hotfix.dll\""},
      {"EnterGameIsNoFunction", main("return { GameEntry = { EnterGame = true } }"), Ends::Lookup,
       "method \"EnterGame\" not found"},
      {"ErrorInEnterGame", entry("error('boom')"), Ends::Invoke, "GameEntry.EnterGame threw: main.lua:3: boom"},
      {"ErrorAfterAWait", entry("tasks.NextFrame()\nerror('late')"), Ends::Task,
       "GameEntry.EnterGame failed: main.lua:4: late"},
      {"EndlessLoop", entry("while true do end"), Ends::Invoke, "in one call from the host"},
      {"EndlessLoopAfterAWait", entry("tasks.NextFrame()\nwhile true do end"), Ends::Task, "in one call from the host"},
      {"EndlessLoopThatCatchesItsErrors", entry("while true do pcall(function() while true do end end) end"),
       Ends::Invoke, "in one call from the host"},
      {"EndlessLoopInTheEntryModule", main("while true do end"), Ends::Load, "in one call from the host"},
      {"MemoryBomb", entry("local t = {}\nwhile true do t[#t + 1] = string.rep('x', 1 << 20) .. #t end"), Ends::Invoke,
       "memory limit of 67108864 bytes"},
      {"MemoryBombByDoubling", entry("local s = 'x'\nwhile true do s = s .. s end"), Ends::Invoke, "memory"},
      {"YieldWithoutAWait", entry("coroutine.yield(1)"), Ends::Invoke, "yielded to the host without waiting"},
      {"WaitInItsOwnCoroutine", entry("coroutine.wrap(function() tasks.Delay(1) end)()"), Ends::Invoke,
       "waits only in a coroutine that the host runs"},
      {"Io", entry("io.open('/etc/passwd')"), Ends::Invoke, "global 'io'"},
      {"Os", entry("os.execute('true')"), Ends::Invoke, "global 'os'"},
      {"Debug", entry("debug.getregistry()"), Ends::Invoke, "global 'debug'"},
      {"Package", entry("package.loadlib('libc.so.6', 'system')"), Ends::Invoke, "global 'package'"},
      {"Dofile", entry("dofile('/etc/passwd')"), Ends::Invoke, "global 'dofile'"},
      {"Loadfile", entry("loadfile('/etc/passwd')"), Ends::Invoke, "global 'loadfile'"},
      {"StringDump", entry("string.dump(print)"), Ends::Invoke, "field 'dump'"},
      {"BinaryChunkFromAString", entry("assert(load('\\27Lua\\84\\0'))"), Ends::Invoke,
       "attempt to load a binary chunk (mode is 't')"},
      {"BinaryModeAskedFor", entry("load('return 1', 'x', 'b')"), Ends::Invoke, "cannot load binary chunks"},
      {"ARequireOutsideTheBundle", entry("require('io')"), Ends::Invoke,
       "module 'io' not found in the game logic's bundle"},
  };
}

// Names each run after its case, so that a single one can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, FailingLuaModuleTest, ::testing::ValuesIn(FailingCases()),
                         [](const ::testing::TestParamInfo<Failing>& info) { return std::string(info.param.name); });

TEST_F(LuaModuleLoaderTest, TheSandboxKeepsWhatGameLogicMayUse) {
  // The counterpart of the failing cases: loading text chunks, with or without an own environment,
  // and the plain libraries must keep working. The missing globals read as nil, so logic can test
  // for them without an error. pcall(error) gives false and nil, hence the 2 from select.
  const hotload::Module& module = LoadLuaMain(EnterGameRunning(R"(
    assert(load("return 1 + 1", "=text", "t", {})() == 2)
    assert(load("return x", "=env", "t", { x = 5 })() == 5)
    assert(string.format("%d", 7) == "7" and table.concat({1, 2}, ",") == "1,2")
    assert(math.floor(2.5) == 2 and utf8.char(72) == "H")
    assert(select("#", pcall(error)) == 2 and type(coroutine.running()) == "thread")
    assert(io == nil and os == nil and debug == nil and package == nil)
    print("printed", 1, nil)
  )"));
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  ASSERT_TRUE(entry.IsDone());
  entry.Result();
  // The log was not cleared, so the load line comes first. print writes to the engine's log at
  // Info level, with tabs between its values and nil spelled out.
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            (std::vector<std::string>{"Hotfix.dll: the game logic is loaded by the Lua backend", "printed\t1\tnil"}));
}

TEST_F(LuaModuleLoaderTest, TheBudgetIsPerCallSoLongWorkSpreadOverFramesGoesOn) {
  // Five budgets in all, a quarter of one per frame.
  const auto perFrame = hotload::DEFAULT_LUA_INSTRUCTION_BUDGET / 4;
  const hotload::Module& module = LoadLuaMain(EnterGameRunning(
      "for frame = 1, 20 do\n  for i = 1, " + std::to_string(perFrame) + " do end\n  tasks.NextFrame()\nend"));
  tasks::Task<> entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
  // The script waits 20 times, so 30 leaves room to finish while still ending the test if it does
  // not.
  world.StepUntil([&] { return entry.IsDone(); }, 0.1f, 30);
  ASSERT_TRUE(entry.IsDone());
  // Brings out the budget error if the task ended by faulting, since IsDone alone is true for that
  // as well.
  entry.Result();
}

}  // namespace
