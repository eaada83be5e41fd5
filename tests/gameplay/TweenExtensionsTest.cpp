#include <hotlaunch/src/gameplay/TweenExtensions.h>

#include <gtest/gtest.h>

#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>

using namespace hotlaunch;

namespace {

using engine::Vector3;
using hotlaunch::TweenExtensions;

// The transform member is a reference into mover, so mover must stay declared before it.
struct BezierFixture : ::testing::Test {
  engine::World world;
  engine::Ref<engine::GameObject> mover = engine::GameObject::Create("mover");
  engine::Transform& transform = mover->transform();
  const Vector3 start{0, 0, 0};
  const Vector3 ctrl{0, 10, 0};
  const Vector3 end{10, 0, 0};
};

TEST_F(BezierFixture, TheCurveIsSampledAtTenthsWithoutItsStart) {
  tween::TweenHandle handle = TweenExtensions::DOBezier(&transform, start, ctrl, end, 1, 0, nullptr);
  const std::vector<Vector3> path = handle.Waypoints();
  ASSERT_EQ(path.size(), 10u);
  struct Case {
    std::size_t index;
    Vector3 point;
  };
  // B(t) = (10t², 20t(1 − t), 0).
  for (const Case c : {Case{0, {0.1f, 1.8f, 0}}, Case{1, {0.4f, 3.2f, 0}}, Case{4, {2.5f, 5, 0}},
                       Case{8, {8.1f, 1.8f, 0}}, Case{9, {10, 0, 0}}}) {
    SCOPED_TRACE(c.index);
    EXPECT_FLOAT_EQ(path[c.index].x, c.point.x);
    EXPECT_FLOAT_EQ(path[c.index].y, c.point.y);
    EXPECT_EQ(path[c.index].z, 0.0f);
  }
  EXPECT_EQ(path[4], (Vector3{2.5f, 5, 0}));
  // The last waypoint must equal the end exactly, since the object comes to rest there.
  EXPECT_EQ(path[9], end);
}

TEST_F(BezierFixture, RunsWithItsDurationDelayAndQuadraticEaseIn) {
  tween::TweenHandle handle = TweenExtensions::DOBezier(&transform, start, ctrl, end, 2, 0.5f, nullptr);
  EXPECT_EQ(handle.Duration(), 2.0f);
  EXPECT_EQ(handle.Delay(), 0.5f);
  EXPECT_EQ(handle.GetEase(), tween::Ease::InQuad);
  // This step uses up exactly the delay and leaves no time for movement.
  world.Step(0.5f);
  EXPECT_EQ(transform.Position(), start);  // still in its delay
  world.StepUntil([&] { return !handle; }, 0.25f, 20);
  EXPECT_EQ(transform.Position(), end);
}

TEST_F(BezierFixture, TheCallbackRunsOnceOnCompletion) {
  int called = 0;
  TweenExtensions::DOBezier(&transform, start, ctrl, end, 0.5f, 0, [&] { ++called; });
  // Four steps make one second, twice the duration, so a callback repeated after completion would
  // be counted.
  for (int i = 0; i < 4; ++i) world.Step(0.25f);
  EXPECT_EQ(called, 1);
}

TEST_F(BezierFixture, ASecondTweenKillsTheFirstWithoutItsCallback) {
  int first = 0;
  int second = 0;
  tween::TweenHandle a = TweenExtensions::DOBezier(&transform, start, ctrl, end, 1, 0, [&] { ++first; });
  world.Step(0.25f);
  // Starting on the same transform kills the first tween at once, before any step. Start and end
  // are swapped, so the final position shows which of the two tweens ran to its end.
  tween::TweenHandle b = TweenExtensions::DOBezier(&transform, end, ctrl, start, 1, 0, [&] { ++second; });
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(tween::TweenManager::Current().ActiveCount(transform), 1u);
  world.StepUntil([&] { return !b; }, 0.25f, 20);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(transform.Position(), start);
}

TEST_F(BezierFixture, ANullTransformStartsNothing) {
  int called = 0;
  tween::TweenHandle handle = TweenExtensions::DOBezier(nullptr, start, ctrl, end, 1, 0, [&] { ++called; });
  EXPECT_TRUE(handle == nullptr);
  EXPECT_EQ(tween::TweenManager::Current().ActiveCount(), 0u);
  // Longer than the requested duration, so a callback merely scheduled without a tween would have
  // run by now.
  world.Step(2);
  EXPECT_EQ(called, 0);
}

TEST_F(BezierFixture, ThePathStartsFromWhereTheTransformIs) {
  // Placed away from the curve's start: the waypoints leave that start out, so the first segment
  // begins at the object's current position and there is no jump to the origin.
  transform.SetPosition({-10, 0, 0});
  // Linear easing replaces the default ease-in before the first step, so even a step of 1/64
  // second gives a clear movement.
  TweenExtensions::DOBezier(&transform, start, ctrl, end, 1, 0, nullptr).SetEase(tween::Ease::Linear);
  world.Step(1.0f / 64);
  const Vector3 position = transform.Position();
  // Still on the first segment, from (-10, 0, 0) towards the point at t = 0.1.
  EXPECT_LT(position.x, 0.1f);
  // Both x and y must have grown, because the first waypoint, (0.1, 1.8, 0), lies to the right of
  // and above the starting place.
  EXPECT_GT(position.x, -10.0f);
  EXPECT_GT(position.y, 0.0f);
}

}  // namespace
