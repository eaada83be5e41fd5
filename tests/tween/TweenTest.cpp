/*
 * Drives path tweens by stepping a world by hand and compares the target's position, the handle
 * and the number of callbacks after each stage. A tween is started with DOPath, set up through the
 * handle it returns, and advanced by World::Step; the manager is then asked what is still active
 * or stored. Times are sums of powers of two, such as 0.25 or 1/64, so positions can be compared
 * exactly instead of within a tolerance.
 */
#include <hotlaunch/platform/tween/Tween.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using engine::Vector3;

// The order of the members matters: the world must exist before the object is created, and
// transform is bound through mover.
struct TweenFixture : ::testing::Test {
  engine::World world;
  engine::Ref<engine::GameObject> mover = engine::GameObject::Create("mover");
  engine::Transform& transform = mover->transform();
  int completed = 0;

  /// From the origin: 1 along x, then 3 along y; 4 units in all.
  tween::TweenHandle LShape(float duration) {
    // The start is not among the waypoints, since a path begins where the target stands. The
    // callback holds this, so it counts into the fixture of the running test.
    return tween::DOPath(transform, {{1, 0, 0}, {1, 3, 0}}, duration).OnComplete([this] { ++completed; });
  }
};

// Four units in one second make one unit per step of 0.25. The first step ends on the corner, the
// next two climb y, and the fourth arrives; a fifth shows that the callback does not run again.
TEST_F(TweenFixture, ALinearPathMovesAtConstantSpeedAlongItsLength) {
  tween::TweenHandle handle = LShape(1);
  const Vector3 expected[] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
  for (const Vector3& position : expected) {
    world.Step(0.25f);
    EXPECT_EQ(transform.Position(), position);
    EXPECT_TRUE(handle);
  }
  EXPECT_EQ(completed, 0);
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{1, 3, 0}));
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(handle);
  EXPECT_TRUE(handle == nullptr);
  world.Step(0.25f);
  EXPECT_EQ(completed, 1);
}

// Half the time eases to 0.5 * 0.5 = 0.25, and a quarter of 4 units is 1, which is the corner.
TEST_F(TweenFixture, QuadraticEaseInCoversAQuarterOfThePathAtHalfTime) {
  LShape(1).SetEase(tween::Ease::InQuad);
  world.Step(0.5f);
  EXPECT_EQ(transform.Position(), (Vector3{1, 0, 0}));
}

TEST_F(TweenFixture, TheDelayPassesFirstAndThePathStartsWhereTheTargetThenIs) {
  LShape(1).SetDelay(0.5f);
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{0, 0, 0}));
  transform.SetPosition({1, -1, 0});  // moved during the delay: the path starts here
  // Uses up the rest of the delay exactly, so no time is left over to move the target in this
  // step.
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{1, -1, 0}));
  world.Step(0.5f);
  // Half of 4 units from there: the first segment (1) and 1 of the second (3).
  EXPECT_EQ(transform.Position(), (Vector3{1, 1, 0}));
}

// At scale 0 a step passes no time for the tween. At scale 2 a step of 0.25 counts as 0.5, which
// is 2 of the 4 units: 1 along x and 1 along y.
TEST_F(TweenFixture, RunsInScaledTime) {
  LShape(1);
  world.SetTimeScale(0);
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{0, 0, 0}));
  world.SetTimeScale(2);
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{1, 1, 0}));
}

TEST_F(TweenFixture, KillByTargetStopsWithoutCompletingUnlessAsked) {
  struct Case {
    bool complete;
    Vector3 position;
    int callbacks;
  };
  for (const Case c : {Case{false, {1, 0, 0}, 0}, Case{true, {1, 3, 0}, 1}}) {
    SCOPED_TRACE(c.complete);
    // Both cases share one target and one counter, so each starts by putting them back.
    completed = 0;
    transform.SetPosition({0, 0, 0});
    tween::TweenHandle handle = LShape(1);
    world.Step(0.25f);
    EXPECT_TRUE(tween::IsTweening(transform));
    // Kill returns how many tweens it ended. Without complete the target stays one unit along the
    // path; with it the target jumps to the last waypoint and the callback runs once. The step
    // that follows must change neither.
    EXPECT_EQ(tween::Kill(transform, c.complete), 1);
    EXPECT_FALSE(handle);
    world.Step(0.25f);
    EXPECT_EQ(transform.Position(), c.position);
    EXPECT_EQ(completed, c.callbacks);
    EXPECT_EQ(tween::TweenManager::Current().ActiveCount(), 0u);
  }
}

TEST_F(TweenFixture, KillLeavesTheTweensOfOtherTargetsRunning) {
  auto other = engine::GameObject::Create("other");
  tween::TweenHandle mine = LShape(1);
  tween::TweenHandle theirs = tween::DOPath(other->transform(), {{4, 0, 0}}, 1);
  EXPECT_EQ(tween::Kill(transform), 1);
  EXPECT_FALSE(mine);
  EXPECT_TRUE(theirs);
}

// The callback kills and adds tweens while the manager is in the middle of a step. The finished
// tween must not be counted again, and the one just started must survive that step and complete in
// the next.
TEST_F(TweenFixture, ACompletionCallbackMayStartTheNextTweenOfItsTarget) {
  tween::DOPath(transform, {{1, 0, 0}}, 0.25f).OnComplete([this] {
    ++completed;
    tween::Kill(transform);
    tween::DOPath(transform, {{1, 1, 0}}, 0.25f).OnComplete([this] { ++completed; });
  });
  world.Step(0.25f);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(tween::TweenManager::Current().ActiveCount(transform), 1u);
  world.Step(0.25f);
  EXPECT_EQ(transform.Position(), (Vector3{1, 1, 0}));
  EXPECT_EQ(completed, 2);
}

TEST_F(TweenFixture, ADestroyedTargetEndsItsTweenWithoutTheCallback) {
  tween::TweenHandle handle = LShape(1);
  engine::Destroy(mover.Get());
  world.Step(0.25f);
  EXPECT_FALSE(handle);
  EXPECT_EQ(completed, 0);
}

// Even a very short step reaches the last waypoint, skipping the corner, and still runs the
// callback.
TEST_F(TweenFixture, AZeroDurationCompletesOnItsFirstFrame) {
  LShape(0);
  world.Step(1.0f / 64);
  EXPECT_EQ(transform.Position(), (Vector3{1, 3, 0}));
  EXPECT_EQ(completed, 1);
}

// A handle that was never given a tween passes itself along the chain, and even Kill(true) does
// not run the callback offered to it.
TEST_F(TweenFixture, ANoneHandleIgnoresSetters) {
  tween::TweenHandle none;
  none.SetDelay(1).SetEase(tween::Ease::InQuad).OnComplete([this] { ++completed; }).Kill(true);
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(none.Waypoints().empty());
}

TEST(TweenShutdown, TheWorldsEndDropsTweensWithoutCallbacks) {
  int completed = 0;
  // Declared outside the block, like the counter, so both can still be examined after the world is
  // gone.
  tween::TweenHandle handle;
  {
    engine::World world;
    auto mover = engine::GameObject::Create("mover");
    handle = tween::DOPath(mover->transform(), {{1, 0, 0}}, 1).OnComplete([&] { ++completed; });
  }
  EXPECT_EQ(completed, 0);
  EXPECT_FALSE(handle);
}

// Three tweens end in the same step. The counting one sits between the two that throw, so it shows
// that the first exception does not stop the rest. Thrown is not derived from std::exception, so a
// handler for that class alone would miss it.
TEST_F(TweenFixture, ACallbackThrowingAnyTypeIsLoggedAndFinishedTweensAreStillReleased) {
  struct Thrown {};
  auto other = engine::GameObject::Create("other");
  testing_support::LogCapture capture;
  tween::DOPath(transform, {{1, 0, 0}}, 0.25f).OnComplete([] { throw Thrown{}; });
  tween::DOPath(other->transform(), {{2, 0, 0}}, 0.25f).OnComplete([this] { ++completed; });
  tween::DOPath(other->transform(), {{3, 0, 0}}, 0.25f).OnComplete([] { throw std::runtime_error("bad end"); });
  world.Step(0.25f);
  EXPECT_EQ(completed, 1);
  // Matched only up to the type's name, whose spelling depends on the compiler.
  EXPECT_EQ(capture.Count("Exception in a tween callback: exception of type "), 1u);
  EXPECT_EQ(capture.Count("Exception in a tween callback: bad end"), 1u);
  EXPECT_EQ(tween::TweenManager::Current().StoredCount(), 0u);
  // The manager goes on: a later tween runs and is released too.
  tween::DOPath(transform, {{0, 0, 0}}, 0.25f).OnComplete([this] { ++completed; });
  world.Step(0.25f);
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(tween::TweenManager::Current().StoredCount(), 0u);
}

TEST(Ease, CurvesMeetAtTheirEnds) {
  for (tween::Ease ease : {tween::Ease::Linear, tween::Ease::InQuad, tween::Ease::OutQuad, tween::Ease::InOutQuad}) {
    EXPECT_EQ(tween::Evaluate(ease, 0), 0.0f);
    EXPECT_EQ(tween::Evaluate(ease, 1), 1.0f);
  }
  EXPECT_EQ(tween::Evaluate(tween::Ease::InQuad, 0.5f), 0.25f);
  EXPECT_EQ(tween::Evaluate(tween::Ease::OutQuad, 0.5f), 0.75f);
  // Taken at a quarter because this curve passes through 0.5 at half time, just as a linear one
  // does; here 2 * 0.25 * 0.25 gives 0.125.
  EXPECT_EQ(tween::Evaluate(tween::Ease::InOutQuad, 0.25f), 0.125f);
}

}  // namespace
