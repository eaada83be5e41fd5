/*
 * Drives a World frame by frame and checks when component callbacks run, how object handles behave
 * after destruction, and how posted work reaches the main thread. Recorder components append each
 * callback to the fixture's event list through a global pointer, and the tests compare that list
 * with the expected order. GameObject::Create takes no world argument, so a World has to exist
 * before objects are made. Many tests step once and clear the list first, which leaves only the
 * calls under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/HangGuard.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

// Recorders are made inside AddComponent, which is given no arguments here, so they find the list
// through this global. It is null outside a running WorldTest, and Record then drops the call.
std::vector<std::string>* g_events = nullptr;

/// Records every lifecycle call as "name:Call".
class Recorder : public engine::Component {
 public:
  // AddComponent runs Awake and OnEnable before the caller can set a tag, so those two calls of an
  // active object are recorded under "r" even if the tag changes right after.
  std::string tag = "r";
  // Called after "Update" has been recorded, so the call appears in the list even if the hook
  // throws or destroys the component.
  std::function<void(Recorder&)> onUpdate;

 protected:
  void Awake() override { Record("Awake"); }
  void OnEnable() override { Record("OnEnable"); }
  void Start() override { Record("Start"); }
  void Update() override {
    Record("Update");
    if (onUpdate) onUpdate(*this);
  }
  void OnDisable() override { Record("OnDisable"); }
  void OnDestroy() override { Record("OnDestroy"); }
  void OnValidate() override { Record("OnValidate"); }

 private:
  void Record(const char* call) {
    if (g_events) g_events->push_back(tag + ":" + call);
  }
};

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events = &events; }
  // Members are destroyed in reverse order, so the event list goes before the world. Clearing the
  // pointer here keeps callbacks that run while the world shuts down from writing to a dead
  // vector.
  void TearDown() override { g_events = nullptr; }
  engine::World world;
  std::vector<std::string> events;
};

TEST_F(WorldTest, LifecycleRunsInOrderAcrossFrames) {
  auto go = engine::GameObject::Create("A");
  auto recorder = go->AddComponent<Recorder>();
  // Awake and OnEnable run inside AddComponent, while Start waits for the first Step.
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable"}));
  world.Step(0.25f);
  world.Step(0.25f);
  // Disabling reports OnDisable at once, so the later Destroy adds OnDestroy alone. The edit
  // notice in between shows that OnValidate also reaches a disabled component.
  recorder->SetEnabled(false);
  recorder->NotifyEdited();
  engine::Destroy(go.Get());
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable", "r:Start", "r:Update", "r:Update", "r:OnDisable",
                                              "r:OnValidate", "r:OnDestroy"}));
}

TEST_F(WorldTest, InactiveObjectWakesWhenFirstActivated) {
  auto go = engine::GameObject::Create("A");
  // Deactivated before the component is added; on an active object Awake would run inside
  // AddComponent.
  go->SetActive(false);
  go->AddComponent<Recorder>();
  world.Step(0.25f);
  EXPECT_TRUE(events.empty());
  go->SetActive(true);
  world.Step(0.25f);
  go->SetActive(false);
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable", "r:Start", "r:Update", "r:OnDisable"}));
}

TEST_F(WorldTest, PerFrameCallsFollowCreationOrderAndSkipInactiveParents) {
  auto parent = engine::GameObject::Create("parent");
  auto child = engine::GameObject::Create("child", engine::TransformKind::Plain, &parent->transform());
  auto second = parent->AddComponent<Recorder>();
  second->tag = "p";
  auto first = child->AddComponent<Recorder>();
  first->tag = "c";
  world.Step(0.25f);
  // Drops the wake-up calls and the first frame with its Start calls, so the next Step shows the
  // plain order of updates.
  events.clear();
  world.Step(0.25f);
  EXPECT_EQ(events, (std::vector<std::string>{"p:Update", "c:Update"}));
  events.clear();
  // The child keeps its own active flag but counts as inactive through its parent. Both OnDisable
  // calls come from this line, and the Step that follows must add no Update.
  parent->SetActive(false);
  EXPECT_FALSE(child->ActiveInHierarchy());
  EXPECT_TRUE(child->ActiveSelf());
  world.Step(0.25f);
  EXPECT_EQ(events, (std::vector<std::string>{"p:OnDisable", "c:OnDisable"}));
}

TEST_F(WorldTest, HandleIsNoneAtOnceAfterDestroyAndMemoryGoesInLatePhase) {
  auto go = engine::GameObject::Create("A");
  auto recorder = go->AddComponent<Recorder>();
  engine::Ref<engine::Transform> transform(&go->transform());
  const auto before = world.LiveObjectCount();
  engine::Destroy(go.Get());
  EXPECT_FALSE(go);
  EXPECT_FALSE(recorder);
  EXPECT_FALSE(transform);
  EXPECT_TRUE(go == nullptr);
  // The object, its transform and the recorder make three. They leave the count as soon as Destroy
  // returns, before their memory is released.
  EXPECT_EQ(world.LiveObjectCount(), before - 3);
  world.Step(0.25f);  // releases memory; the handles stay none
  EXPECT_FALSE(go);
  auto next = engine::GameObject::Create("B");  // may reuse the slot, with a new generation
  EXPECT_FALSE(go);
  EXPECT_TRUE(next);
}

TEST_F(WorldTest, ObjectMayDestroyItselfInsideItsOwnUpdate) {
  auto go = engine::GameObject::Create("A");
  auto recorder = go->AddComponent<Recorder>();
  auto other = engine::GameObject::Create("B")->AddComponent<Recorder>();
  other->tag = "b";
  // Destroy empties the handles at once but leaves the memory until the late phase of the frame,
  // so the Update still on the call stack can return into a component that exists.
  recorder->onUpdate = [](Recorder& self) { engine::Destroy(&self.gameObject()); };
  world.Step(0.25f);
  EXPECT_FALSE(go);
  EXPECT_TRUE(other);
  world.Step(0.25f);
  // Two frames ran: the destroyed recorder updated in the first alone, the other one in both.
  EXPECT_EQ(std::count(events.begin(), events.end(), "r:Update"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "b:Update"), 2);
}

TEST_F(WorldTest, DestroyTearsDownChildrenFirst) {
  auto parent = engine::GameObject::Create("parent");
  parent->AddComponent<Recorder>()->tag = "p";
  auto child = engine::GameObject::Create("child", engine::TransformKind::Plain, &parent->transform());
  child->AddComponent<Recorder>()->tag = "c";
  events.clear();
  engine::Destroy(parent.Get());
  // The child's component is disabled and destroyed completely before the parent's is touched, so
  // a parent's callbacks run when its children have already been torn down.
  EXPECT_EQ(events, (std::vector<std::string>{"c:OnDisable", "c:OnDestroy", "p:OnDisable", "p:OnDestroy"}));
  EXPECT_FALSE(child);
}

TEST_F(WorldTest, ComponentAddedDuringUpdateStartsNextFrame) {
  auto go = engine::GameObject::Create("A");
  auto recorder = go->AddComponent<Recorder>();
  recorder->onUpdate = [](Recorder& self) {
    // The new component wakes inside AddComponent and gets its tag afterwards, so its Start and
    // Update are recorded as "late". The tag check keeps the hook from adding more than the one
    // component.
    if (self.tag == "r") self.gameObject().AddComponent<Recorder>()->tag = "late";
    self.onUpdate = nullptr;
  };
  world.Step(0.25f);
  // The frame that adds the component must not start it; the next frame runs its Start and its
  // first Update together.
  EXPECT_EQ(std::count(events.begin(), events.end(), "late:Start"), 0);
  world.Step(0.25f);
  EXPECT_EQ(std::count(events.begin(), events.end(), "late:Start"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "late:Update"), 1);
}

TEST_F(WorldTest, TimeScalesDeltaAndCountsFrames) {
  // The first step gives 0.25 * 0.5 = 0.125 of scaled time. The second, at scale 0, adds nothing
  // to it, while unscaled time goes on to 0.5. These values are exact in binary, so rounding plays
  // no part.
  world.SetTimeScale(0.5f);
  world.Step(0.25f);
  EXPECT_FLOAT_EQ(world.Time().deltaTime, 0.125f);
  EXPECT_FLOAT_EQ(world.Time().unscaledDeltaTime, 0.25f);
  EXPECT_EQ(world.Time().frameCount, 1);
  world.SetTimeScale(0);
  world.Step(0.25f);
  EXPECT_EQ(world.Time().deltaTime, 0.0f);
  EXPECT_DOUBLE_EQ(world.Time().time, 0.125);
  EXPECT_DOUBLE_EQ(world.Time().unscaledTime, 0.5);
}

TEST_F(WorldTest, MainThreadQueueRunsPostedWorkAtFrameStart) {
  int runs = 0;
  // Joining first makes sure that the work is queued before the check, so a count of 0 means that
  // posting does not run it. The last Step shows that work is removed once it has run.
  std::thread([&] { world.Queue().Post([&] { ++runs; }); }).join();
  EXPECT_EQ(runs, 0);
  world.Step(0.25f);
  EXPECT_EQ(runs, 1);
  world.Step(0.25f);
  EXPECT_EQ(runs, 1);
}

TEST_F(WorldTest, AWaitForWorkEndsWhenWorkIsPostedFromAnotherThread) {
  int runs = 0;
  for (int round = 1; round <= 20; ++round) {
    std::thread poster([&] { world.Queue().Post([&] { ++runs; }); });
    const auto start = std::chrono::steady_clock::now();
    // WaitForWork waits and runs nothing; the work is done by the Step below. The post may land
    // before or during the wait, and the repeated rounds give both orders a chance. A missed
    // wake-up would use up the whole guard time and fail the next check.
    world.Queue().WaitForWork(testing_support::HANG_GUARD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing_support::HANG_GUARD) << "the post ends the wait";
    // The post has to have returned before Step, and a joinable std::thread must be joined before
    // it is destroyed.
    poster.join();
    world.Step(0.25f);
    EXPECT_EQ(runs, round);
  }
  // Work posted already ends it at once; without work it ends after its time.
  world.Queue().Post([&] { ++runs; });
  world.Queue().WaitForWork(testing_support::HANG_GUARD);
  // The work is still queued, as the wait above did not take it. The Step then brings the 20
  // rounds to 21, and the last wait finds an empty queue and ends by its timeout.
  world.Queue().WaitForWork(std::chrono::microseconds(1));
  world.Step(0.25f);
  EXPECT_EQ(runs, 21);
  world.Queue().WaitForWork(std::chrono::microseconds(1));
  world.Step(0.25f);
  EXPECT_EQ(runs, 21);
}

TEST_F(WorldTest, MainThreadWorkThatThrowsIsLoggedOnceAndTheRestOfItsBatchRunsOnce) {
  struct Case {
    const char* what;
    bool callerDrains;  // the frame loop drains, or a caller drains and catches
  };
  for (const Case c : {Case{"frame loop", false}, Case{"a caller that catches", true}}) {
    SCOPED_TRACE(c.what);
    testing_support::LogCapture capture;
    std::vector<std::string> ran;
    world.Queue().Post([&ran] { ran.push_back("first"); });
    world.Queue().Post([] { throw std::runtime_error("bad completion"); });
    // An int has no what(), so the log line is expected to name its type instead.
    world.Queue().Post([] { throw 7; });
    world.Queue().Post([&ran] { ran.push_back("last"); });
    if (c.callerDrains) {
      try {
        world.Queue().Drain();
      } catch (...) {
      }
      // The first Drain is free to throw or not. This one runs whatever it left over, and the Step
      // after it would expose work or log lines that come twice.
      world.Queue().Drain();
    } else {
      world.Step(0.25f);
    }
    world.Step(0.25f);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(capture.Texts(engine::LogLevel::Error),
              (std::vector<std::string>{"Exception in main-thread work: bad completion",
                                        "Exception in main-thread work: exception of type int"}));
  }
}

TEST_F(WorldTest, AComponentCallbackThrowingAnyTypeIsLoggedAndTheFrameGoesOn) {
  struct Thrown {};
  auto first = engine::GameObject::Create("first")->AddComponent<Recorder>();
  auto second = engine::GameObject::Create("second")->AddComponent<Recorder>();
  first->tag = "first";
  second->tag = "second";
  first->onUpdate = [](Recorder&) { throw Thrown{}; };
  testing_support::LogCapture capture;
  // The capture spans both steps, so a count of 2 means one log line per frame. The throwing
  // component is not switched off: it updates again in the second frame, and the component after
  // it still gets its turn.
  world.Step(0.25f);
  events.clear();
  world.Step(0.25f);
  EXPECT_EQ(events, (std::vector<std::string>{"first:Update", "second:Update"}));
  // The prefix and the type name are checked apart, because the full name of a local type depends
  // on the compiler.
  EXPECT_EQ(capture.Count("Exception in Update: exception of type "), 2u);
  EXPECT_EQ(capture.Count("Thrown"), 2u);
}

TEST_F(WorldTest, AnEmptyOrDestroyedHandleThrowsWithItsTypeNameInEveryBuild) {
  engine::Ref<engine::GameObject> empty;
  engine::Ref<engine::GameObject> destroyed = engine::GameObject::Create("gone");
  engine::Destroy(destroyed.Get());
  // One handle was never set and the other outlived its object; both must throw on use and name
  // the type they refer to.
  for (const auto* handle : {&empty, &destroyed}) {
    try {
      (void)(*handle)->Name();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_NE(std::string(error.what()).find("engine::GameObject"), std::string::npos) << error.what();
    }
  }
  engine::Ref<Recorder> component;
  // Dereferencing with * needs the same check as ->, which the loop above covers.
  EXPECT_THROW((void)*component, std::logic_error);
}

TEST_F(WorldTest, FindByPathStepsThroughDirectChildren) {
  auto root = engine::GameObject::Create("root");
  auto a = engine::GameObject::Create("a", engine::TransformKind::Plain, &root->transform());
  auto b = engine::GameObject::Create("b", engine::TransformKind::Plain, &a->transform());
  auto c = engine::GameObject::Create("c", engine::TransformKind::Plain, &b->transform());
  EXPECT_EQ(root->transform().Find("a/b/c").Get(), &c->transform());
  EXPECT_EQ(root->transform().Find("a/b").Get(), &b->transform());
  // Each path segment matches a direct child only: "b" is a grandchild of root, "a/c" skips a
  // level, and "a/b/c/d" runs past the last object.
  EXPECT_FALSE(root->transform().Find("b"));
  EXPECT_FALSE(root->transform().Find("a/c"));
  EXPECT_FALSE(root->transform().Find("a/b/c/d"));
}

TEST_F(WorldTest, ReparentingKeepsWorldPlacementAndSiblingOrder) {
  auto parent = engine::GameObject::Create("parent");
  parent->transform().SetLocalPosition({10, 0, 0});
  parent->transform().SetLocalScale({2, 2, 2});
  auto child = engine::GameObject::Create("child");
  child->transform().SetLocalPosition({14, 2, 0});
  child->transform().SetParent(&parent->transform());
  // Local values are worked out against the parent at (10, 0, 0) with scale 2: (14 - 10) / 2 = 2,
  // 2 / 2 = 1, and a scale of 1 / 2 = 0.5. The world position stays at (14, 2, 0).
  EXPECT_EQ(child->transform().LocalPosition(), (engine::Vector3{2, 1, 0}));
  EXPECT_EQ(child->transform().Position(), (engine::Vector3{14, 2, 0}));
  EXPECT_EQ(child->transform().LocalScale(), (engine::Vector3{0.5f, 0.5f, 0.5f}));

  auto second = engine::GameObject::Create("second", engine::TransformKind::Plain, &parent->transform());
  // The reparented child came first and holds index 0. Moving it to the end shifts "second" down
  // to 0.
  EXPECT_EQ(second->transform().GetSiblingIndex(), 1);
  child->transform().SetAsLastSibling();
  EXPECT_EQ(parent->transform().GetChild(0), &second->transform());
  EXPECT_EQ(child->transform().GetSiblingIndex(), 1);
}

TEST_F(WorldTest, ApplicationNotificationsReachActiveComponents) {
  struct Listener : engine::Component {
    std::vector<std::string> seen;
    void OnApplicationPause(bool paused) override { seen.push_back(paused ? "pause" : "resume"); }
    void OnApplicationFocus(bool focus) override { seen.push_back(focus ? "focus" : "blur"); }
    void OnApplicationQuit() override { seen.push_back("quit"); }
  };
  auto listener = engine::GameObject::Create("A")->AddComponent<Listener>();
  // No Step runs in this test, so the notifications have to be delivered inside these calls, even
  // to a component that has not had a frame yet.
  world.NotifyApplicationPause(true);
  world.NotifyApplicationPause(false);
  world.NotifyApplicationFocus(true);
  world.NotifyApplicationQuit();
  EXPECT_EQ(listener->seen, (std::vector<std::string>{"pause", "resume", "focus", "quit"}));
}

TEST(WorldHandles, HandleFromAnEarlierWorldNeverMatchesALaterOne) {
  // Declared outside the block to outlive its world. Both handles refer to the first object
  // created in their world, so their slots could coincide, and the old handle must still not match
  // the new object.
  engine::Ref<engine::GameObject> stale;
  {
    engine::World first;
    stale = engine::GameObject::Create("old");
  }
  engine::World second;
  auto fresh = engine::GameObject::Create("new");
  EXPECT_FALSE(stale);
  EXPECT_TRUE(fresh);
}

}  // namespace
