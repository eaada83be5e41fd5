/*
 * Checks the functions that Lua game logic uses to reach the engine and the launcher: frame
 * listeners, scene objects, tweens, services and metadata. Each test loads a Lua source as the
 * main module and calls functions of its Test table one by one, stepping the world in between
 * where frames matter. Lua reports back through assert, which fails the call, or through
 * LogUtil.Log, whose lines the test compares. Lua state lasts between calls on one module, so
 * later steps can see what earlier ones stored.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/HotloadError.h>
#include <hotlaunch/src/core/ISingleton.h>
#include <hotlaunch/src/core/Singleton.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/screen/SafeAreaDriver.h>
#include <hotlaunch/src/settings/GraphicsSetting.h>
#include "tests/hotload/LuaTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace scripting_test {

/// A service of the singleton registry, found by the Lua lookup by its type name.
class ScoreBoard : public hotlaunch::ISingleton {
 public:
  void Initialize() override {}
  void Update(float) override {}
  void OnDestroy() override {}
};

}  // namespace scripting_test

namespace {

/// Game logic whose functions are the steps of a test: { Test = { <name> = function ... } }.
class LuaBindingsTest : public ::testing::Test {
 protected:
  /// Loads the module; its main chunk is source, which returns the table of types. The log starts
  /// after the runtime's line about the load.
  const hotload::Module& Load(const std::string& source) {
    // The runtime keeps the module and only a reference is handed on, so tests hold it as a
    // reference too.
    const hotload::Module& module = hotload_test::LoadLuaMain(source);
    log.Clear();
    return module;
  }

  /// Calls Test.<name> of the module and gives its task.
  static tasks::Task<> Call(const hotload::Module& module, const char* name) {
    return module.GetStaticMethod("Test", name).InvokeAwaitable();
  }

  /// Calls Test.<name>, which must complete at once without failing.
  static void Run(const hotload::Module& module, const char* name) {
    // A Lua function that awaits something would still be pending here. Such functions are started
    // with Call and followed by world steps.
    tasks::Task<> task = Call(module, name);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next step.
    ASSERT_TRUE(task.IsDone()) << name;
    // Reading the result brings a failure stored in the task into the test.
    task.Result();
  }

  // The members are built in this order: the hub's object needs a world to live in.
  engine::World world;
  testing_support::LogCapture log;
  engine::Ref<hotlaunch::UpdateEventControl> hub =
      engine::GameObject::Create("Hub")->AddComponent<hotlaunch::UpdateEventControl>();
};

TEST_F(LuaBindingsTest, AListenerOnTheFrameHubRunsEveryFrameUntilRemoved) {
  // The tick function is kept in one local because a listener is removed by passing the same
  // function that was added.
  const hotload::Module& module = Load(R"(
    calls = 0
    local function tick() calls = calls + 1 end
    local Test = {}
    function Test.Add() UpdateEventControl.AddUpdateListener(tick) end
    function Test.Remove() assert(UpdateEventControl.RemoveUpdateListener(tick)) end
    function Test.RemoveAgain() assert(not UpdateEventControl.RemoveUpdateListener(tick)) end
    function Test.Report() LogUtil.Log("calls " .. calls .. ", listeners " .. UpdateEventControl.ListenerCount()) end
    return { Test = Test }
  )");
  Run(module, "Add");
  Run(module, "Add");  // added twice, called twice per frame, as a native listener
  EXPECT_EQ(hub->ListenerCount(), 2u);
  world.Step(0.1f);
  world.Step(0.1f);
  Run(module, "Remove");
  world.Step(0.1f);
  Run(module, "Remove");
  Run(module, "RemoveAgain");
  world.Step(0.1f);
  // Two frames with two subscriptions make 4 calls and one frame with a single subscription makes
  // 5. The last frame adds none.
  Run(module, "Report");
  EXPECT_EQ(log.Texts(engine::LogLevel::Info), std::vector<std::string>{"calls 5, listeners 0"});
}

TEST_F(LuaBindingsTest, AListenerMayRemoveItselfOrAddAnotherDuringItsCall) {
  // The variable is declared before the function is assigned to it, so that the body can name
  // itself when it unsubscribes.
  const hotload::Module& module = Load(R"(
    local seen = {}
    local function late() seen[#seen + 1] = "late" end
    local once
    once = function()
      seen[#seen + 1] = "once"
      assert(UpdateEventControl.RemoveUpdateListener(once))
      UpdateEventControl.AddUpdateListener(late)
    end
    local Test = {}
    function Test.Add() UpdateEventControl.AddUpdateListener(once) end
    function Test.Report() LogUtil.Log(table.concat(seen, " ")) end
    return { Test = Test }
  )");
  Run(module, "Add");
  // Frame one calls only the first listener, which swaps itself for the other. Frames two and
  // three call that one.
  for (int frame = 0; frame < 3; ++frame) world.Step(0.1f);
  Run(module, "Report");
  // Changes made during a call take effect from the next one, as for native listeners.
  EXPECT_EQ(log.Texts(engine::LogLevel::Info), std::vector<std::string>{"once late late"});
  EXPECT_EQ(hub->ListenerCount(), 1u);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
}

TEST_F(LuaBindingsTest, AFailingListenerIsLoggedWithItsTracebackAndContainedAsANativeOne) {
  // The three failures are an ordinary error, a loop that never ends and a table that grows by
  // about a mebibyte per round. The last two end only because the runtime limits a call's work and
  // its memory.
  const hotload::Module& module = Load(R"(
    local failures = { error = function() error("listener broke") end,
                       loop = function() while true do end end,
                       memory = function() local t = {} while true do t[#t + 1] = string.rep("m", 1 << 20) .. #t end end }
    local Test = {}
    for name, listener in pairs(failures) do
      Test[name] = function() UpdateEventControl.AddUpdateListener(listener) end
      Test["stop_" .. name] = function() UpdateEventControl.RemoveUpdateListener(listener) end
    end
    return { Test = Test }
  )");
  // A native listener after the Lua one on the same hub, and one on another hub: like any failing
  // listener, the Lua one is logged and contained to itself, and both still run every frame.
  int ticks = 0;
  int after = 0;
  auto other = engine::GameObject::Create("Other")->AddComponent<hotlaunch::UpdateEventControl>();
  other->AddUpdateListener([&ticks] { ++ticks; });
  struct Counter {
    int* count;
    void Count() { ++*count; }
  } counter{&after};
  // Bound to an object and a member function, so that an equal listener can be handed to
  // RemoveUpdateListener in each round.
  const auto afterLua = hotlaunch::UpdateEventControl::Listener::Bind<&Counter::Count>(&counter);
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case c : {Case{"error", "main.lua:2: listener broke"}, Case{"loop", "in one call from the host"},
                       Case{"memory", "memory limit"}}) {
    // The log is emptied in each round, so the errors counted below belong to this case alone.
    log.Clear();
    Run(module, c.name);
    // Added again in each round after the Lua listener, so it always runs behind the failing one
    // and would be missed if the failure stopped the list.
    hub->AddUpdateListener(afterLua);
    world.Step(0.1f);
    world.Step(0.1f);
    hub->RemoveUpdateListener(afterLua);
    const auto errors = log.Texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u) << c.name;  // once a frame: the listener stays and runs again
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(errors[0].rfind("Exception in Update: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    // Lua runs no message handler for a memory error, so no traceback is asked of that case.
    if (std::string_view(c.name) != "memory") {
      EXPECT_NE(errors[0].find("stack traceback:"), std::string::npos) << errors[0];
    }
    Run(module, ("stop_" + std::string(c.name)).c_str());
  }
  // Three cases of two frames each give 6 calls for both native listeners, so no failure cost
  // either of them a frame.
  EXPECT_EQ(ticks, 6);
  EXPECT_EQ(after, 6);
  // Removed, the failing listeners are gone.
  log.Clear();
  // One more frame shows that removal worked, since a listener still subscribed would log an error
  // again.
  world.Step(0.1f);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
  EXPECT_EQ(hub->ListenerCount(), 0u);
}

TEST_F(LuaBindingsTest, SceneObjectsAreFoundActivatedAndMoved) {
  auto root = engine::GameObject::Create("Root");
  auto panel = engine::GameObject::Create("Panel", engine::TransformKind::Plain, &root->transform());
  auto button = engine::GameObject::Create("Button", engine::TransformKind::Plain, &panel->transform());
  // Find takes a path from a root object and FindChild one relative to its object, and both give
  // nil when nothing matches. The button is stored in a global so that the second function can use
  // it after the object is gone.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Run()
      assert(GameObject.Find("Nowhere") == nil and GameObject.Find("Root/Missing") == nil)
      local button = GameObject.Find("Root/Panel/Button")
      assert(button:Name() == "Button" and tostring(button) == 'GameObject "Button"')
      assert(GameObject.Find("Root"):FindChild("Panel/Button") == button)
      assert(GameObject.Find("Root"):FindChild("Button") == nil)  -- direct children only
      GameObject.Find("Root/Panel"):SetActive(false)
      assert(button:ActiveSelf() and not button:ActiveInHierarchy())
      button:SetLocalPosition(1, 2, 3)
      local x, y, z = button:GetLocalPosition()
      assert(x == 1 and y == 2 and z == 3)
      kept = button
    end
    function Test.AfterDestroy()
      assert(not kept:Exists())
      local ok, err = pcall(kept.Name, kept)
      assert(not ok and err:find("no longer exists"), err)
    end
    return { Test = Test }
  )");
  Run(module, "Run");
  // Only the panel was switched off. The button stays active itself and is inactive merely through
  // its parent.
  EXPECT_FALSE(panel->ActiveSelf());
  EXPECT_EQ(button->transform().LocalPosition(), (engine::Vector3{1, 2, 3}));
  engine::Destroy(root.Get());
  // The destruction of the root, and of the button below it, is complete after this step. The Lua
  // value does not keep the object alive: Exists turns false and other methods raise an error that
  // pcall can catch.
  world.Step(0.1f);
  Run(module, "AfterDestroy");
}

TEST_F(LuaBindingsTest, ABezierTweenIsATaskTheLogicAwaits) {
  auto ball = engine::GameObject::Create("Ball");
  // The points are the start, the control point and the end. The ball begins at the start point,
  // so any other position shows that the tween has moved it.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Fly()
      local flight = Tween.DOBezier(GameObject.Find("Ball"), {0, 0, 0}, {0, 4, 0}, {2, 0, 0}, 0.5)
      assert(not flight:IsDone())
      tasks.Await(flight)
      local x, y, z = GameObject.Find("Ball"):GetPosition()
      LogUtil.Log(string.format("landed %.1f %.1f %.1f", x, y, z))
    end
    function Test.BadPoint() Tween.DOBezier(GameObject.Find("Ball"), {0, 0}, {0, 4, 0}, {2, 0, 0}, 0.5) end
    return { Test = Test }
  )");
  // The call returns at the await, with its task pending. The world steps below carry the tween
  // and then the rest of the function.
  tasks::Task<> fly = Call(module, "Fly");
  world.Step(0.1f);
  EXPECT_FALSE(fly.IsDone());
  EXPECT_NE(ball->transform().Position(), (engine::Vector3{0, 0, 0}));  // under way
  // The tween lasts 0.5 seconds, about five steps. The limit of 20 steps keeps a tween that never
  // ends from hanging the test.
  world.StepUntil([&] { return fly.IsDone(); }, 0.1f, 20);
  ASSERT_TRUE(fly.IsDone());
  fly.Result();
  EXPECT_EQ(log.Texts(engine::LogLevel::Info), std::vector<std::string>{"landed 2.0 0.0 0.0"});
  // A point needs three coordinates. The first one here has two, and the Lua error reaches native
  // code as an exception from the call itself.
  EXPECT_THROW(Call(module, "BadPoint"), hotload::InvocationError);
}

TEST_F(LuaBindingsTest, ServicesReadAsTheirNativeFacadesDo) {
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  engine::GameObject::Create("SafeArea")->AddComponent<hotlaunch::SafeAreaDriver>();
  // The registry is shared by the whole process, so it is set up before the service is created and
  // emptied at the end of the test.
  hotlaunch::Singleton::Initialize();
  hotlaunch::Singleton::CreateSingleton<scripting_test::ScoreBoard>(5);
  // No launcher exists in this test, so the metadata must read as nil and the account address as
  // an empty string.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Run()
      LogUtil.Log(table.concat({ SafeArea.Get() }, " ") .. " | " .. table.concat({ SafeArea.Insets() }, " "))
      LogUtil.Log(GraphicsSetting.Quality() .. " " .. GraphicsSetting.FrameRate())
      LogUtil.Log(tostring(Singleton.Contains("scripting_test::ScoreBoard")) .. " " ..
                  tostring(Singleton.Contains("ScoreBoard")) .. " " .. table.concat(Singleton.Names(), ","))
      LogUtil.Log(tostring(Launcher.Metadata()) .. " [" .. Launcher.AccountAddress() .. "]")
    end
    return { Test = Test }
  )");
  Run(module, "Run");
  // The expected line is built from the native settings, so the test holds for whichever quality
  // is current.
  const std::string quality =
      hotlaunch::ToString(hotlaunch::GraphicsSetting::currentQuality) + " " +
      std::to_string(hotlaunch::GraphicsSetting::GetFrameRate(hotlaunch::GraphicsSetting::currentQuality));
  // The safe area reads as x, y, width and height, the insets as left, bottom, right and top,
  // where the top is 2340 - 2250 = 90. A singleton is found only by its type name including the
  // namespace.
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            (std::vector<std::string>{"0.0 0.0 1080.0 2250.0 | 0.0 0.0 0.0 90.0", quality,
                                      "true false scripting_test::ScoreBoard", "nil []"}));
  hotlaunch::Singleton::OnDestroy();
}

TEST_F(LuaBindingsTest, TheLaunchersMetadataIsATable) {
  auto launcherObject = engine::GameObject::Create("Launcher");
  auto launcher = launcherObject->AddComponent<hotlaunch::Launcher>();
  launcher->SetMetadata(std::make_shared<hotlaunch::AppMetadata>(*hotlaunch::AppMetadata::FromJson(R"({
    "status": "success",
    "message": { "mark_type": "demo", "version": "1.0.3", "server_list": [ { "ip": "10.0.0.1", "port": "7001" } ],
                 "notice_url_list": [ "https://example.com/notice", "https://example.com/old" ] } })")));
  // The status text becomes a boolean and the lists become Lua tables that count from 1. The
  // single notice address is the first of its list, and the account address joins the first
  // server's ip and port.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Run()
      local m = Launcher.Metadata()
      LogUtil.Log(string.format("%s %s %s %s:%s %d %s %s", tostring(m.success), m.version, m.mark_type,
                                m.server_list[1].ip, m.server_list[1].port, #m.notice_url_list, m.notice_url,
                                Launcher.AccountAddress()))
    end
    return { Test = Test }
  )");
  Run(module, "Run");
  EXPECT_EQ(log.Texts(engine::LogLevel::Info),
            std::vector<std::string>{"true 1.0.3 demo 10.0.0.1:7001 2 https://example.com/notice 10.0.0.1:7001"});
  engine::Destroy(launcherObject.Get());
}

TEST_F(LuaBindingsTest, TheHealthCallReachesTheLauncher) {
  // Each call reports twice and then logs one line, so two calls give two lines if none of the
  // reports raised an error.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Healthy() Launcher.ReportHealthy() Launcher.ReportHealthy() LogUtil.Log("reported") end
    return { Test = Test }
  )");
  Run(module, "Healthy");  // no launcher in the scene: nothing to tell
  auto launcherObject = engine::GameObject::Create("Launcher");
  launcherObject->AddComponent<hotlaunch::Launcher>();
  Run(module, "Healthy");  // safe more than once, as the native call
  EXPECT_EQ(log.Count("reported"), 2u);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
  engine::Destroy(launcherObject.Get());
}

TEST_F(LuaBindingsTest, BadArgumentsAreLuaErrorsTheLogicCanCatch) {
  // Each case holds a function, a wrong argument and a part of the expected message. The nil
  // argument leaves a hole in its table, but the message is still read by its index 3. The search
  // is plain, so characters of the message are not taken as a pattern.
  const hotload::Module& module = Load(R"(
    local Test = {}
    function Test.Run()
      for _, case in ipairs({ { GameObject.Find, nil, "string expected, got nil" },
                              { UpdateEventControl.AddUpdateListener, 3, "function expected" },
                              { tasks.Delay, "soon", "number expected" },
                              { tasks.Await, {}, "Task expected" } }) do
        local ok, err = pcall(case[1], case[2])
        assert(not ok and err:find(case[3], 1, true), tostring(err))
      end
      LogUtil.Log("checked")
    end
    return { Test = Test }
  )");
  Run(module, "Run");
  // The line is logged after the loop, so it appears only if every case passed.
  EXPECT_EQ(log.Count("checked"), 1u);
}

}  // namespace
