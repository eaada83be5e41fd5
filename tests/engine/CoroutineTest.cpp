#include <hotlaunch/platform/engine/Coroutine.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using engine::Coroutine;
using engine::CoroutineRunner;
using engine::Routine;

/// Writes "<tag><step>" for each step, yielding between steps.
Routine Steps(std::vector<std::string>* log, std::string tag, int steps) {
  // With steps = 2 the log gets tag0, tag1 and tagend, which takes the start plus two resumes,
  // because a yield also follows the last numbered step.
  for (int i = 0; i < steps; ++i) {
    log->push_back(tag + std::to_string(i));
    co_yield nullptr;
  }
  log->push_back(tag + "end");
}

// Lives as a local inside a coroutine frame, so its destructor shows when that frame is destroyed.
struct Counted {
  int* destroyed;
  ~Counted() { ++*destroyed; }
};

// Never returns by itself, so its local is released only when something else destroys the
// suspended frame. Both counters must outlive that moment.
Routine HoldsCounted(int* destroyed, int* steps) {
  Counted counted{destroyed};
  while (true) {
    ++*steps;
    co_yield nullptr;
  }
}

// Yields before throwing, so the exception comes up during a world step and not inside Start.
Routine Throws(std::vector<std::string>* log) {
  log->push_back("before");
  co_yield nullptr;
  throw std::runtime_error("boom");
}

// Supplies routines by name. An empty Routine is the answer for an unknown name, and the runner
// reports it as a failed start.
class RoutineOwner : public engine::Component, public engine::IRoutineMethods {
 public:
  std::vector<std::string>* log = nullptr;
  Routine CreateRoutine(std::string_view methodName) override {
    if (methodName == "Blink") return Steps(log, "blink", 2);
    return {};
  }
};

/// Starts a routine from its own per-frame call on the first frame.
class StartsInUpdate : public engine::Component {
 public:
  std::vector<std::string>* log = nullptr;

 protected:
  void Update() override {
    if (started) return;
    // Set before the start so that later frames do not launch a second routine.
    started = true;
    log->push_back("update" + std::to_string(engine::World::Current().Time().frameCount));
    CoroutineRunner::Current().Start(*this, Steps(log, "r", 2));
  }

 private:
  bool started = false;
};

// Stops its own owner's routines while it is itself running, so its frame must survive until the
// next yield.
Routine StopsAllOfOwner(engine::Component* owner, std::vector<std::string>* log) {
  log->push_back("a");
  co_yield nullptr;
  CoroutineRunner::Current().StopAll(*owner);
  log->push_back("b");
  co_yield nullptr;
  log->push_back("never");
}

Routine StartsAnother(engine::Component* owner, std::vector<std::string>* log) {
  log->push_back("outer");
  co_yield nullptr;
  CoroutineRunner::Current().Start(*owner, Steps(log, "inner", 1));
  log->push_back("outer-after-start");
  co_yield nullptr;
}

// The world comes first because creating the object needs one. Members are destroyed in reverse
// order, so the log is gone before the world ends, and a routine still suspended then must not
// write to it while being destroyed.
struct RoutineFixture : ::testing::Test {
  engine::World world;
  std::vector<std::string> log;
  engine::Ref<engine::GameObject> object = engine::GameObject::Create("owner");
  engine::Ref<RoutineOwner> owner = object->AddComponent<RoutineOwner>();
  RoutineFixture() { owner->log = &log; }
};

TEST_F(RoutineFixture, RunsAtOnceToTheFirstYieldThenOneStepPerFrame) {
  Coroutine handle = CoroutineRunner::Current().Start(*owner, Steps(&log, "s", 2));
  EXPECT_TRUE(handle);
  EXPECT_EQ(log, (std::vector<std::string>{"s0"}));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"s0", "s1"}));
  EXPECT_TRUE(CoroutineRunner::Current().IsRunning(handle));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"s0", "s1", "send"}));
  EXPECT_FALSE(CoroutineRunner::Current().IsRunning(handle));
  world.Step(0.25f);
  EXPECT_EQ(log.size(), 3u);
}

// The routine starts in the middle of frame 1 and logs r0 there. Logging r1 in the same frame
// would mean the runner had resumed a routine that had only just started.
TEST_F(RoutineFixture, StartedDuringAFrameResumesFromTheNextFrame) {
  object->AddComponent<StartsInUpdate>()->log = &log;
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"update1", "r0"}));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"update1", "r0", "r1"}));
}

// A handle alone is not enough to stop a routine, since the owner must match too. Stopping "a"
// before the step leaves a0, b0 and b1.
TEST_F(RoutineFixture, StopByHandleEndsOnlyThatRoutineOfThatOwner) {
  auto other = engine::GameObject::Create("other")->AddComponent<RoutineOwner>();
  auto& runner = CoroutineRunner::Current();
  Coroutine a = runner.Start(*owner, Steps(&log, "a", 5));
  Coroutine b = runner.Start(*owner, Steps(&log, "b", 5));
  runner.Stop(*other, a);  // not its routine: nothing happens
  EXPECT_TRUE(runner.IsRunning(a));
  runner.Stop(*owner, a);
  EXPECT_FALSE(runner.IsRunning(a));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "b1"}));
  runner.Stop(*owner, a);  // already ended: nothing happens
  EXPECT_TRUE(runner.IsRunning(b));
}

TEST_F(RoutineFixture, StopByNameEndsOnlyRoutinesStartedByThatName) {
  auto& runner = CoroutineRunner::Current();
  Coroutine byName = runner.Start(*owner, std::string_view("Blink"));
  // "Blink" is only the log tag here. This routine was started from an object, not by name, so
  // stopping by name must leave it running.
  Coroutine byRoutine = runner.Start(*owner, Steps(&log, "Blink", 3));
  ASSERT_TRUE(byName);
  runner.Stop(*owner, std::string_view("Blink"));
  EXPECT_FALSE(runner.IsRunning(byName));
  EXPECT_TRUE(runner.IsRunning(byRoutine));
  runner.StopAll(*owner);
  EXPECT_FALSE(runner.IsRunning(byRoutine));
  EXPECT_EQ(runner.RunningCount(*owner), 0u);
}

TEST_F(RoutineFixture, UnknownMethodNameStartsNothingAndLogs) {
  testing_support::LogCapture capture;
  Coroutine handle = CoroutineRunner::Current().Start(*owner, std::string_view("Missing"));
  EXPECT_FALSE(handle);
  EXPECT_EQ(capture.Texts(engine::LogLevel::Error),
            (std::vector<std::string>{"Coroutine 'Missing' couldn't be started!"}));
}

// Start logs "a", and the first step stops the routine but still runs on to log "b". The second
// step must not reach "never".
TEST_F(RoutineFixture, StoppingItselfFinishesTheCurrentStepAndNeverResumes) {
  CoroutineRunner::Current().Start(*owner, StopsAllOfOwner(owner.Get(), &log));
  world.Step(0.25f);
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CoroutineRunner::Current().RunningCount(), 0u);
}

// The nested Start runs inside the outer step, which puts inner0 between the two outer entries. In
// the next frame the outer routine finishes silently and the inner one logs innerend.
TEST_F(RoutineFixture, ARoutineStartedInsideAnotherRunsAtOnceAndResumesNextFrame) {
  CoroutineRunner::Current().Start(*owner, StartsAnother(owner.Get(), &log));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner0", "outer-after-start"}));
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner0", "outer-after-start", "innerend"}));
}

TEST_F(RoutineFixture, EndsWhenItsOwnerIsDestroyedOrItsObjectDeactivated) {
  int destroyed = 0;
  int steps = 0;
  auto second = engine::GameObject::Create("second")->AddComponent<RoutineOwner>();
  CoroutineRunner::Current().Start(*owner, HoldsCounted(&destroyed, &steps));
  CoroutineRunner::Current().Start(*second, HoldsCounted(&destroyed, &steps));
  world.Step(0.25f);
  // Two routines, each run once by Start and once by the step, give 4.
  EXPECT_EQ(steps, 4);
  engine::Destroy(object.Get());
  second->gameObject().SetActive(false);
  world.Step(0.25f);
  EXPECT_EQ(steps, 4);
  // One frame went with its destroyed owner and the other with its deactivated object, so each
  // released its local once.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(CoroutineRunner::Current().RunningCount(), 0u);
}

// "before" and s0 are logged at the start, then the step makes the first routine throw and still
// resumes the second to s1. Only that one, with steps left, counts as running.
TEST_F(RoutineFixture, AThrowingRoutineIsLoggedAndEndsWhileOthersGoOn) {
  testing_support::LogCapture capture;
  CoroutineRunner::Current().Start(*owner, Throws(&log));
  CoroutineRunner::Current().Start(*owner, Steps(&log, "s", 3));
  world.Step(0.25f);
  EXPECT_EQ(capture.Texts(engine::LogLevel::Error), (std::vector<std::string>{"Exception in coroutine: boom"}));
  EXPECT_EQ(log, (std::vector<std::string>{"before", "s0", "s1"}));
  EXPECT_EQ(CoroutineRunner::Current().RunningCount(), 1u);
}

// Not even the part before the first yield may run, so the log stays empty as well as the handle.
TEST_F(RoutineFixture, AnInactiveOwnerStartsNothing) {
  testing_support::LogCapture capture;
  object->SetActive(false);
  EXPECT_FALSE(CoroutineRunner::Current().Start(*owner, Steps(&log, "s", 1)));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(capture.Count("is inactive"), 1u);
}

// The inner scope ends the world while the routine is suspended. The counters are declared outside
// it because the frame's local writes to them during that teardown.
TEST(RoutineShutdown, TheWorldsEndDestroysSuspendedRoutines) {
  int destroyed = 0;
  int steps = 0;
  {
    engine::World world;
    auto owner = engine::GameObject::Create("owner")->AddComponent<RoutineOwner>();
    CoroutineRunner::Current().Start(*owner, HoldsCounted(&destroyed, &steps));
    world.Step(0.25f);
  }
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(destroyed, 1);
}

// Creating a Routine only suspends it at its start, so without a runner no line of the body
// executes.
TEST(RoutineObject, ADroppedRoutineNeverRunsAndFreesItsFrame) {
  int destroyed = 0;
  int steps = 0;
  {
    Routine routine = HoldsCounted(&destroyed, &steps);
    EXPECT_TRUE(routine);
    EXPECT_FALSE(routine.Done());
  }
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(destroyed, 0);  // the body never ran, so its local never existed
}

}  // namespace
