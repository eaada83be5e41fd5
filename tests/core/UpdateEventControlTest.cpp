#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::UpdateEventControl;

struct Counter {
  int calls = 0;
  void Tick() { ++calls; }
};

class UpdateEventControlTest : public ::testing::Test {
 protected:
  engine::World world;
  engine::Ref<UpdateEventControl> hub = engine::GameObject::Create("hub")->AddComponent<UpdateEventControl>();
};

TEST_F(UpdateEventControlTest, AnEmptyListenerIsIgnored) {
  Counter counter;
  hub->AddUpdateListener({});
  hub->AddUpdateListener(std::function<void()>{});
  hub->AddUpdateListener(UpdateEventControl::Listener::Bind<&Counter::Tick>(&counter));
  world.Step(0.25f);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(hub->ListenerCount(), 1u);
}

TEST_F(UpdateEventControlTest, ListenerAddedTwiceIsCalledTwiceUntilOneRemoval) {
  // Listeners match by method and target, so a freshly bound delegate removes one of the two equal
  // entries: 2 calls in the first frame, then 1 more makes 3.
  Counter counter;
  auto tick = UpdateEventControl::Listener::Bind<&Counter::Tick>(&counter);
  hub->AddUpdateListener(tick);
  hub->AddUpdateListener(tick);
  world.Step(0.25f);
  EXPECT_EQ(counter.calls, 2);
  hub->RemoveUpdateListener(UpdateEventControl::Listener::Bind<&Counter::Tick>(&counter));
  world.Step(0.25f);
  EXPECT_EQ(counter.calls, 3);
  // Same method but another object, so this must not match the entry that remains.
  Counter other;
  hub->RemoveUpdateListener(UpdateEventControl::Listener::Bind<&Counter::Tick>(&other));  // absent: nothing
  EXPECT_EQ(hub->ListenerCount(), 1u);
}

TEST_F(UpdateEventControlTest, ChangesMadeDuringAFrameTakeEffectNextFrame) {
  std::vector<std::string> calls;
  UpdateEventControl::Listener late = [&calls] { calls.push_back("late"); };
  UpdateEventControl::Listener second = [&calls] { calls.push_back("second"); };
  // Holds copies of the other two delegates, so removing "second" works only if a copy still
  // matches the stored entry.
  UpdateEventControl::Listener first = [&, late, second] {
    calls.push_back("first");
    hub->AddUpdateListener(late);
    hub->RemoveUpdateListener(second);
  };
  hub->AddUpdateListener(first);
  hub->AddUpdateListener(second);
  world.Step(0.25f);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  // Removed before the next frame, as it would otherwise add "late" again and log "first".
  hub->RemoveUpdateListener(first);
  world.Step(0.25f);
  EXPECT_EQ(calls, (std::vector<std::string>{"late"}));
}

TEST_F(UpdateEventControlTest, AThrowingListenerIsContainedToItself) {
  testing_support::LogCapture log;
  int after = 0;
  hub->AddUpdateListener([] { throw std::runtime_error("listener failed"); });
  hub->AddUpdateListener([&after] { ++after; });
  world.Step(0.25f);
  world.Step(0.25f);
  // The listeners after it still run every frame, and the failing one stays.
  EXPECT_EQ(after, 2);
  EXPECT_EQ(log.Texts(engine::LogLevel::Error),
            (std::vector<std::string>{"Exception in Update: listener failed", "Exception in Update: listener failed"}));
  EXPECT_EQ(hub->ListenerCount(), 2u);
}

TEST_F(UpdateEventControlTest, InstanceIsTheNewestHubAndEachKeepsItsListeners) {
  EXPECT_EQ(UpdateEventControl::Instance().Get(), hub.Get());
  auto second = engine::GameObject::Create("second")->AddComponent<UpdateEventControl>();
  EXPECT_EQ(UpdateEventControl::Instance().Get(), second.Get());
  int calls = 0;
  hub->AddUpdateListener([&calls] { ++calls; });
  world.Step(0.25f);
  EXPECT_EQ(calls, 1);
  // The first hub is still alive here, yet the instance becomes empty instead of falling back to
  // it.
  engine::Destroy(&second->gameObject());
  EXPECT_FALSE(UpdateEventControl::Instance());  // the handle of a destroyed hub reads as none
}

TEST(LogUtilTest, WritesTextExactlyAtItsLevel) {
  testing_support::LogCapture log;
  hotlaunch::LogUtil::Log("a {0} %s");
  hotlaunch::LogUtil::Warning("w");
  hotlaunch::LogUtil::Error("错误: x");
  EXPECT_EQ(log.Lines(), (std::vector<testing_support::LogCapture::Line>{{engine::LogLevel::Info, "a {0} %s"},
                                                                         {engine::LogLevel::Warning, "w"},
                                                                         {engine::LogLevel::Error, "错误: x"}}));
}

}  // namespace
