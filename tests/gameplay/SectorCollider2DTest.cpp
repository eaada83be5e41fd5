#include <hotlaunch/src/gameplay/SectorCollider2D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using engine::Vector2;
using hotlaunch::SectorCollider2D;

// The member order matters: the object needs the world, and the collider is added to the object.
struct SectorFixture : ::testing::Test {
  engine::World world;
  engine::Ref<engine::GameObject> object = engine::GameObject::Create("sector");
  engine::Ref<engine::PolygonCollider2D> collider = object->AddComponent<engine::PolygonCollider2D>();

  /// A sector component added while its object is inactive, so that its values are set before
  /// it is first enabled, as a template sets them.
  engine::Ref<SectorCollider2D> AddSector(float radius, int angle) {
    object->SetActive(false);
    auto sector = object->AddComponent<SectorCollider2D>();
    sector->radius = radius;
    sector->angle = angle;
    object->SetActive(true);
    return sector;
  }
};

TEST_F(SectorFixture, ArcPointsRunFromHalfTheAngleDownInStepsOfTen) {
  struct Case {
    int angle;
    std::vector<float> degrees;  // of the arc points, after the centre
  };
  // The arc has angle / 10 + 1 points in integer division. For 45 that is 4 + 1 = 5, from 22.5
  // down to -17.5, so an angle that is not a multiple of ten stops short of its lower edge.
  const Case cases[] = {
      {90, {45, 35, 25, 15, 5, -5, -15, -25, -35, -45}},
      {45, {22.5f, 12.5f, 2.5f, -7.5f, -17.5f}},
      {0, {0}},
      {10, {5, -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    auto sector = AddSector(2, c.angle);
    const std::vector<Vector2>& points = collider->Points();
    // Asserted, not just expected, because the loop below indexes points by the number of expected
    // degrees.
    ASSERT_EQ(points.size(), c.degrees.size() + 1);
    EXPECT_EQ(points[0], (Vector2{0, 0}));
    for (std::size_t i = 0; i < c.degrees.size(); ++i) {
      // The factor is π / 180, from degrees to radians.
      const float radians = c.degrees[i] * 0.017453292f;
      EXPECT_NEAR(points[i + 1].x, 2 * std::cos(radians), 1e-5f) << "point " << i + 1;
      EXPECT_NEAR(points[i + 1].y, 2 * std::sin(radians), 1e-5f) << "point " << i + 1;
    }
    // The fixture's object is reused for each case, and a sector left on it would be enabled again
    // together with the next one.
    engine::Destroy(sector.Get());
  }
}

TEST_F(SectorFixture, NinetyDegreesEndsAtTheDiagonalsToFourDecimals) {
  AddSector(2, 90);
  const std::vector<Vector2>& points = collider->Points();
  ASSERT_EQ(points.size(), 11u);
  // 2 · cos 45° = 1.41421, and the tolerance is half a unit of the fourth decimal.
  EXPECT_NEAR(points[1].x, 1.4142f, 0.00005f);
  EXPECT_NEAR(points[1].y, 1.4142f, 0.00005f);
  EXPECT_NEAR(points[10].x, 1.4142f, 0.00005f);
  EXPECT_NEAR(points[10].y, -1.4142f, 0.00005f);
}

TEST_F(SectorFixture, ZeroDegreesIsTheCentreAndOnePointOnTheAxis) {
  AddSector(3, 0);
  // Exact comparison works here because the cosine of 0 is exactly 1 and the sine exactly 0.
  EXPECT_EQ(collider->Points(), (std::vector<Vector2>{{0, 0}, {3, 0}}));
}

TEST_F(SectorFixture, EnablingMakesTheColliderATriggerWhateverItWas) {
  collider->SetIsTrigger(false);
  auto sector = AddSector(1, 30);
  EXPECT_TRUE(collider->IsTrigger());
  sector->SetEnabled(false);
  // Cleared while the sector is disabled, so only the enabling that follows can set it again.
  collider->SetIsTrigger(false);
  sector->SetEnabled(true);
  EXPECT_TRUE(collider->IsTrigger());
}

TEST_F(SectorFixture, RunTimeChangesWaitForAnEditOrTheNextEnabling) {
  auto sector = AddSector(1, 90);
  sector->angle = 20;
  EXPECT_EQ(collider->Points().size(), 11u);
  // The edit rebuilds from the new angle: 20 / 10 + 1 = 3 arc points plus the centre make 4.
  sector->NotifyEdited();
  EXPECT_EQ(collider->Points().size(), 4u);
}

TEST_F(SectorFixture, AnEditFindsAColliderAddedLater) {
  auto bare = engine::GameObject::Create("bare");
  // The object is already active, so the sector is first enabled with no collider to shape. The
  // edit has to look for one again instead of relying on that first search.
  auto sector = bare->AddComponent<SectorCollider2D>();
  sector->radius = 1;
  sector->angle = 90;
  auto late = bare->AddComponent<engine::PolygonCollider2D>();
  sector->NotifyEdited();
  EXPECT_TRUE(late->IsTrigger());
  EXPECT_EQ(late->Points().size(), 11u);
}

TEST_F(SectorFixture, NegativeAnglesFollowTheRuleUntilNoSectorIsLeft) {
  struct Case {
    int angle;
    std::size_t points;  // 0: the collider keeps its shape
    bool warns;
  };
  const std::vector<Vector2> before{{9, 9}, {8, 8}, {7, 7}};
  // Integer division truncates towards zero: -5 gives 0 + 1 = 1 arc point plus the centre, and -15
  // gives -1 + 1 = 0, the centre alone. At -20 the count is -1, so the collider is left as it was
  // and a warning is logged.
  for (const Case c : {Case{-5, 2, false}, Case{-15, 1, false}, Case{-20, 0, true}, Case{-100, 0, true}}) {
    SCOPED_TRACE(c.angle);
    // Restores a shape that no sector produces, so an untouched collider can be told from a
    // rebuilt one in each case.
    collider->SetPoints(before);
    testing_support::LogCapture capture;
    auto sector = AddSector(1, c.angle);
    if (c.points == 0) {
      EXPECT_EQ(collider->Points(), before);
    } else {
      EXPECT_EQ(collider->Points().size(), c.points);
    }
    EXPECT_EQ(capture.Count("gives no sector"), c.warns ? 1u : 0u);
    engine::Destroy(sector.Get());
  }
}

TEST(SectorRotation, RotatesCounterClockwiseByRadians) {
  // The angle is π / 2, which takes (1, 0) to (0, 1). The negative turn below takes (0, 2) to (2,
  // 0), so length is kept.
  const Vector2 rotated = SectorCollider2D::RotateVector2({1, 0}, 1.5707964f);
  EXPECT_NEAR(rotated.x, 0, 1e-6f);
  EXPECT_NEAR(rotated.y, 1, 1e-6f);
  const Vector2 back = SectorCollider2D::RotateVector2({0, 2}, -1.5707964f);
  EXPECT_NEAR(back.x, 2, 1e-6f);
  EXPECT_NEAR(back.y, 0, 1e-6f);
}

}  // namespace
