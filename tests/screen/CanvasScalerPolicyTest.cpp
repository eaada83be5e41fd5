/*
 * Checks how a CanvasScalerPolicy configures the CanvasScaler on the same object. The policy picks
 * a match value between width and height, and the scaler turns that value and the screen size into
 * a scale factor against a 1080 by 2340 reference. The policy is applied when the component joins
 * its object and again on Apply, so its field has to be set before one of these. Without a scaler
 * there is only a warning.
 */
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/screen/CanvasScalerPolicy.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/CanvasScaler.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::CanvasScalerPolicy;
using hotlaunch::ECanvasPolicy;

// The factor blends the two ratios to the reference as powers. For 1080 by 1920 the width ratio is
// 1 and the height ratio 0.8205, so a match of 0.55 gives 0.8205 to the power 0.55, about 0.897.
TEST(CanvasScalerPolicy, ScaleFactorsOfEachPolicyOnTwoScreens) {
  struct Case {
    int width, height, policy;
    float factor;
  };
  // Policy 7 is no known value and must give the same factor as policy 0.
  const Case cases[] = {
      {1080, 1920, 0, 0.897f}, {1080, 1920, 1, 1.0f},   {1080, 1920, 2, 0.821f}, {1080, 1920, 7, 0.897f},
      {1440, 3200, 0, 1.352f}, {1440, 3200, 1, 1.333f}, {1440, 3200, 2, 1.368f}, {1080, 2340, 0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " policy " + std::to_string(c.policy));
    engine::World world;
    const auto width = static_cast<float>(c.width);
    const auto height = static_cast<float>(c.height);
    engine::HostEmulation::SetDeviceScreen(c.width, c.height, {0, 0, width, height});
    auto canvas = engine::GameObject::Create("canvas", engine::TransformKind::Rect);
    auto scaler = canvas->AddComponent<engine::CanvasScaler>();
    // The policy is a template field, read before the component wakes.
    auto* policy = static_cast<CanvasScalerPolicy*>(engine::ComponentRegistry::Create("CanvasScalerPolicy"));
    ASSERT_NE(policy, nullptr);
    // AddComponent would apply the default policy at once, so the component is created detached,
    // given its field and only then attached.
    policy->ReadFields(nlohmann::json{{"policy", c.policy}});
    canvas->AttachComponent(policy);
    EXPECT_EQ(scaler->UiScaleMode(), engine::CanvasScaler::ScaleMode::ScaleWithScreenSize);
    EXPECT_EQ(scaler->ReferenceResolution(), (engine::Vector2{1080, 2340}));
    EXPECT_EQ(scaler->MatchMode(), engine::CanvasScaler::ScreenMatchMode::MatchWidthOrHeight);
    // The expected factors are rounded to three decimals, hence the tolerance of half a unit in
    // the last one.
    EXPECT_NEAR(scaler->ScaleFactor(), c.factor, 0.0005f);
  }
}

TEST(CanvasScalerPolicy, MatchValuesOfThePolicies) {
  EXPECT_EQ(CanvasScalerPolicy::MatchOf(ECanvasPolicy::Balanced), 0.55f);
  EXPECT_EQ(CanvasScalerPolicy::MatchOf(ECanvasPolicy::MatchWidth), 0.0f);
  EXPECT_EQ(CanvasScalerPolicy::MatchOf(ECanvasPolicy::MatchHeight), 1.0f);
  EXPECT_EQ(CanvasScalerPolicy::MatchOf(static_cast<ECanvasPolicy>(7)), 0.55f);
}

TEST(CanvasScalerPolicy, AChangedPolicyTakesEffectOnlyWhenAppliedAgain) {
  engine::World world;
  auto canvas = engine::GameObject::Create("canvas", engine::TransformKind::Rect);
  auto scaler = canvas->AddComponent<engine::CanvasScaler>();
  auto policy = canvas->AddComponent<CanvasScalerPolicy>();
  EXPECT_EQ(scaler->MatchWidthOrHeight(), 0.55f);
  // Writing the field alone does not reach the scaler, which keeps 0.55 until Apply copies the new
  // match value over.
  policy->policy = ECanvasPolicy::MatchHeight;
  EXPECT_EQ(scaler->MatchWidthOrHeight(), 0.55f);
  policy->Apply();
  EXPECT_EQ(scaler->MatchWidthOrHeight(), 1.0f);
}

TEST(CanvasScalerPolicy, WithoutACanvasScalerItWarnsAndChangesNothing) {
  engine::World world;
  // The capture starts before the component is added, since the warning comes during AddComponent.
  testing_support::LogCapture capture;
  auto canvas = engine::GameObject::Create("canvas", engine::TransformKind::Rect);
  canvas->AddComponent<CanvasScalerPolicy>();
  EXPECT_EQ(capture.Texts(engine::LogLevel::Warning),
            (std::vector<std::string>{"CanvasScalerPolicy on \"canvas\": no CanvasScaler on the object"}));
}

}  // namespace
