// Templates carry components by their type name; these are the adaptation helpers'.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/gameplay/SectorCollider2D.h>
#include <hotlaunch/src/gameplay/UVAnimation.h>

using namespace hotlaunch;

namespace {

TEST(RegisteredComponents, EveryHelperComponentIsKnownByItsName) {
  for (const char* name : {"SafeAreaDriver", "SafeAreaFullAdapter", "CanvasScalerPolicy", "UVAnimation",
                           "SectorCollider2D", "WasmInputField", "SingletonDriver"}) {
    // Puts the name into a failure message, since the expectation alone would not tell which pass
    // of the loop failed.
    SCOPED_TRACE(name);
    EXPECT_TRUE(engine::ComponentRegistry::IsRegistered(name));
  }
}

TEST(RegisteredComponents, AClonedSectorTakesItsSettingsAndShapesItsOwnCollider) {
  engine::World world;
  auto source = engine::GameObject::Create("source");
  auto sourceCollider = source->AddComponent<engine::PolygonCollider2D>();
  // The registry hands back a component that belongs to no object yet. Its fields are read before
  // attaching, because attaching enables it and shapes the collider from the values it has then.
  auto* sector = static_cast<hotlaunch::SectorCollider2D*>(engine::ComponentRegistry::Create("SectorCollider2D"));
  sector->ReadFields(nlohmann::json{{"radius", 2}, {"angle", 90}});
  source->AttachComponent(sector);
  // Radius 2 and angle 90 give the centre plus ten arc points.
  EXPECT_EQ(sourceCollider->Points().size(), 11u);

  auto copy = engine::GameObject::Create("copy");
  auto copyCollider = copy->AddComponent<engine::PolygonCollider2D>();
  // The clone carries radius and angle but no link to the source's collider: on attaching, it
  // finds the one on its new object and makes that a trigger.
  copy->AttachComponent(engine::ComponentRegistry::Clone(*sector));
  EXPECT_EQ(copyCollider->Points(), sourceCollider->Points());
  EXPECT_TRUE(copyCollider->IsTrigger());
}

TEST(RegisteredComponents, AClonedUVAnimationScrollsItsOwnRenderer) {
  engine::World world;
  auto source = engine::GameObject::Create("source");
  source->AddComponent<engine::Renderer>();
  auto uv = source->AddComponent<hotlaunch::UVAnimation>();
  uv->uvOffsetSpeed = {1, 0};
  // At speed 1 this step moves the source's offset to 0.25 before it is cloned, so a clone that
  // inherited the offset would show.
  world.Step(0.25f);

  auto copy = engine::GameObject::Create("copy");
  auto copyRenderer = copy->AddComponent<engine::Renderer>();
  // Gives the copy's renderer a main texture entry, the one whose offset is read back below.
  copyRenderer->ReadFields(nlohmann::json::parse(R"({"textures": {"_MainTex": {}}})"));
  auto* clone = static_cast<hotlaunch::UVAnimation*>(engine::ComponentRegistry::Clone(*uv));
  copy->AttachComponent(clone);
  world.Step(0.25f);
  // The clone starts from zero and has moved for one step, 1 × 0.25, while the source has moved
  // for two and stands at 0.5.
  EXPECT_EQ(clone->Offset(), (engine::Vector2{0.25f, 0}));
  EXPECT_EQ(copyRenderer->Material().MainTextureOffset(), (engine::Vector2{0.25f, 0}));
  EXPECT_EQ(uv->Offset(), (engine::Vector2{0.5f, 0}));
}

}  // namespace
