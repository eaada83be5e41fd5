#include <hotlaunch/src/gameplay/UVAnimation.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>

using namespace hotlaunch;

namespace {

using engine::Vector2;
using hotlaunch::UVAnimation;

struct UVFixture : ::testing::Test {
  // Declared first, so it is built before the quad and destroyed only after the references below
  // have been released.
  engine::World world;
  engine::Ref<engine::GameObject> quad = engine::GameObject::Create("quad");
  engine::Ref<engine::Renderer> renderer;

  /// A renderer whose material has a main texture (or, with false, no texture at all).
  void AddRenderer(bool withMainTexture) {
    renderer = quad->AddComponent<engine::Renderer>();
    if (withMainTexture) {
      renderer->ReadFields(nlohmann::json::parse(R"({"textures": {"_MainTex": {"offset": [0, 0], "scale": [1, 1]}}})"));
    }
  }
};

TEST_F(UVFixture, OffsetAdvancesBySpeedTimesTheChosenClock) {
  struct Case {
    bool pauseTimer;
    float timeScale;
    float offsetX;
  };
  // Four steps of 0.25 s make one second of real time. At speed 0.5 the unscaled clock gives 0.5
  // whatever the time scale is; the scaled clock gives 0.5 at scale 1, 0.25 at scale 0.5 and
  // nothing at scale 0.
  const Case cases[] = {{true, 1, 0.5f}, {true, 0, 0}, {false, 0, 0.5f}, {false, 1, 0.5f}, {true, 0.5f, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pauseTimer ? "scaled" : "unscaled") + " at time scale " + std::to_string(c.timeScale));
    // A new world for each case keeps one case's time scale and elapsed time out of the next.
    engine::World caseWorld;
    auto object = engine::GameObject::Create("quad");
    auto caseRenderer = object->AddComponent<engine::Renderer>();
    caseRenderer->ReadFields(nlohmann::json::parse(R"({"textures": {"_MainTex": {}}})"));
    auto uv = object->AddComponent<UVAnimation>();
    uv->pauseTimer = c.pauseTimer;
    uv->uvOffsetSpeed = {0.5f, 0};
    caseWorld.SetTimeScale(c.timeScale);
    for (int i = 0; i < 4; ++i) caseWorld.Step(0.25f);
    EXPECT_EQ(uv->Offset(), (Vector2{c.offsetX, 0}));
    EXPECT_EQ(caseRenderer->Material().MainTextureOffset(), (Vector2{c.offsetX, 0}));
    EXPECT_EQ(caseRenderer->SharedMaterial().MainTextureOffset(), (Vector2{0, 0}))
        << "the shared material is untouched";
  }
}

TEST_F(UVFixture, TheFirstFrameSetsTheDefaultsFromTemplateFields) {
  AddRenderer(true);
  // Goes through the registry by name instead of AddComponent, so the fields can be read in before
  // the component is attached and sees its first frame.
  auto* uv = static_cast<UVAnimation*>(engine::ComponentRegistry::Create("UVAnimation"));
  ASSERT_NE(uv, nullptr);
  uv->ReadFields(nlohmann::json::parse(R"({"uvDefaultTiling": [2, 3], "uvDefaultOffset": [0.25, 0.5]})"));
  quad->AttachComponent(uv);
  world.Step(0.25f);
  EXPECT_EQ(renderer->Material().MainTextureScale(), (Vector2{2, 3}));
  EXPECT_EQ(renderer->Material().MainTextureOffset(), (Vector2{0.25f, 0.5f}));
  // No speed: the offset stays at its default for good.
  for (int i = 0; i < 8; ++i) world.Step(0.25f);
  EXPECT_EQ(uv->Offset(), (Vector2{0.25f, 0.5f}));
  EXPECT_EQ(uv->Tiling(), (Vector2{2, 3}));
}

TEST_F(UVFixture, AMaterialWithoutAMainTextureIsNeverWritten) {
  AddRenderer(false);
  auto uv = quad->AddComponent<UVAnimation>();
  uv->uvOffsetSpeed = {1, 2};
  world.Step(0.25f);
  world.Step(0.25f);
  EXPECT_FALSE(renderer->Material().HasTexture("_MainTex"));
  // Two steps of 0.25 s at speed (1, 2) give (0.5, 1).
  EXPECT_EQ(uv->Offset(), (Vector2{0.5f, 1}));  // it keeps advancing all the same
}

TEST_F(UVFixture, WithoutARendererItDisablesItself) {
  auto uv = quad->AddComponent<UVAnimation>();
  uv->uvOffsetSpeed = {1, 0};
  world.Step(0.25f);
  EXPECT_FALSE(uv->Enabled());
  EXPECT_EQ(uv->Offset(), (Vector2{0, 0}));
}

TEST_F(UVFixture, DisablingAndEnablingKeepsTheOffset) {
  AddRenderer(true);
  auto uv = quad->AddComponent<UVAnimation>();
  uv->uvOffsetSpeed = {0, 1};
  world.Step(0.25f);
  uv->SetEnabled(false);
  // This step must add nothing: of three quarter seconds only the first and the last count, so the
  // offset ends at 0.5, neither 0.75 nor restarted at 0.25.
  world.Step(0.25f);
  uv->SetEnabled(true);
  world.Step(0.25f);
  EXPECT_EQ(uv->Offset(), (Vector2{0, 0.5f}));
}

}  // namespace
