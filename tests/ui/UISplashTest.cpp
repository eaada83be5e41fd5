#include <gtest/gtest.h>

#include <vector>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "tests/support/LogCapture.h"
#include "tests/ui/ScreensFixture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::UISplash;

// Opens the splash from its template and keeps separate references to the faded group and the
// root, so that tests can check each of them after the splash itself has gone.
class UISplashTest : public ui_test::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    splash = Open<UISplash>("UI/UISplash");
    ASSERT_TRUE(splash);
    group = ChildComponent<engine::CanvasGroup>(splash->gameObject(), "Content/Adapter");
    ASSERT_TRUE(group);
    root = &splash->gameObject();
  }

  engine::Ref<UISplash> splash;
  engine::Ref<engine::CanvasGroup> group;
  engine::Ref<engine::GameObject> root;
};

TEST_F(UISplashTest, SetUpHidesOnlyTheContent) {
  EXPECT_EQ(group->Alpha(), 0.0f);
  EXPECT_EQ(splash->Alpha(), 0.0f);
  EXPECT_FALSE(splash->gameObject().GetComponent<engine::CanvasGroup>());  // the root is not faded
  EXPECT_TRUE(engine::ComponentRegistry::IsRegistered("UISplash"));
}

TEST_F(UISplashTest, ContentWithoutAnOpacityComponentGetsOne) {
  auto content = engine::GameObject::Create("Splash", engine::TransformKind::Rect);
  auto adapter = engine::GameObject::Create(
      "Adapter", engine::TransformKind::Rect,
      &engine::GameObject::Create("Content", engine::TransformKind::Rect, &content->transform())->transform());
  auto added = content->AddComponent<UISplash>();
  auto made = adapter->GetComponent<engine::CanvasGroup>();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Alpha(), 0.0f);
  EXPECT_EQ(added->ContentGroup(), made);
}

TEST_F(UISplashTest, PlaySplashFadesInHoldsAndEndsFullyVisible) {
  auto play = splash->PlaySplash();
  world.StepUntil([&play] { return play.IsDone(); }, 1.0f / 64, 1000);
  ASSERT_TRUE(play.IsDone());
  EXPECT_EQ(group->Alpha(), 1.0f);
  EXPECT_GE(world.Time().time, 0.35 + 1.5);
  EXPECT_LT(world.Time().time, 0.35 + 1.5 + 3.0 / 64);
  EXPECT_TRUE(root);  // the splash stays
}

TEST_F(UISplashTest, RampFromZeroToOneIsSmoothStep) {
  // A quarter of the 0.35 s fade-in per frame.
  const float quarter = 0.35f / 4;
  world.Step(quarter);
  auto play = splash->PlaySplash();
  // Smooth-step is 3t² − 2t³: at 0.25 this is 0.1875 − 0.03125 = 0.15625. A tolerance is needed
  // because 0.35 / 4 is not exact in binary.
  EXPECT_NEAR(group->Alpha(), 0.15625f, 1e-5f);  // t = 0.25
  world.Step(quarter);
  EXPECT_NEAR(group->Alpha(), 0.5f, 1e-5f);  // t = 0.5
  world.Step(quarter);
  EXPECT_NEAR(group->Alpha(), 0.84375f, 1e-5f);  // t = 0.75
}

TEST_F(UISplashTest, FadeOutStartsFromOneEasesAndDestroysAfterZero) {
  // This opacity is ignored: the fade begins from 1, unlike the patch window's, which begins from
  // the current value.
  group->SetAlpha(0.3f);
  world.Step(0.25f);
  auto fade = splash->FadeOutAndDestroy(1);
  std::vector<float> alphas{group->Alpha()};
  for (int i = 0; i < 3; ++i) {
    world.Step(0.25f);
    alphas.push_back(group->Alpha());
  }
  // 1 − smooth-step at t = 0.25, 0.5, 0.75, 1: exact in binary.
  EXPECT_EQ(alphas, (std::vector<float>{0.84375f, 0.5f, 0.15625f, 0.0f}));
  // The object outlives zero opacity by one frame, so the last image drawn is the fully faded one.
  EXPECT_TRUE(root);
  world.Step(0.25f);
  EXPECT_TRUE(fade.IsDone());
  EXPECT_FALSE(root);
}

TEST_F(UISplashTest, FadeOutOfZeroDestroysAtOnce) {
  group->SetAlpha(1);
  // Destroyed objects keep their memory until the frame's late phase, so the last opacity can be read.
  const engine::CanvasGroup* raw = group.Get();
  auto fade = splash->FadeOutAndDestroy(0);
  EXPECT_TRUE(fade.IsDone());
  EXPECT_FALSE(root);
  EXPECT_EQ(raw->Alpha(), 0.0f);
}

TEST_F(UISplashTest, TimeScaleZeroNeverAdvances) {
  world.SetTimeScale(0);
  auto play = splash->PlaySplash();
  for (int i = 0; i < 200; ++i) world.Step(0.125f);
  EXPECT_FALSE(play.IsDone());
  EXPECT_EQ(group->Alpha(), 0.0f);
  // Started while the play task is still pending. With no time passing it stays at the start of
  // its curve, which is why the opacity below is 1.
  auto fade = splash->FadeOutAndDestroy(0.5f);
  for (int i = 0; i < 200; ++i) world.Step(0.125f);
  EXPECT_FALSE(fade.IsDone());
  EXPECT_EQ(group->Alpha(), 1.0f);
  EXPECT_TRUE(root);
}

TEST_F(UISplashTest, DestroyingTheSplashEndsItsTasks) {
  auto play = splash->PlaySplash();
  engine::Destroy(root.Get());
  world.Step(0.125f);
  // Destruction counts as a normal end: the task is done and carries no error.
  EXPECT_TRUE(play.IsDone());
  EXPECT_FALSE(play.IsFaulted());
}

TEST(UISplashAloneTest, ATemplateWithoutContentIsReported) {
  engine::World world;
  testing_support::LogCapture log;
  auto bare = engine::GameObject::Create("Bare", engine::TransformKind::Rect);
  auto splash = bare->AddComponent<UISplash>();
  // The missing path is reported once, during setup, and the component stays usable.
  EXPECT_EQ(log.Count("Content/Adapter"), 1u);
  // With no group to fade, the call must still complete and destroy the object, or a launcher
  // waiting on it would hang.
  auto fade = splash->FadeOutAndDestroy(0);
  EXPECT_TRUE(fade.IsDone());
  EXPECT_FALSE(bare);
}

}  // namespace
