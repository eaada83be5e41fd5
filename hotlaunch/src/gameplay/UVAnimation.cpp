/*
 * Keeps a running texture offset and writes it to the material of the object's renderer. Awake
 * finds the renderer, Start takes its material and applies the default placement, and Update
 * builds on both, so that order matters.
 */
#include <hotlaunch/src/gameplay/UVAnimation.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/JsonFields.h>

namespace hotlaunch {

void UVAnimation::Awake() {
  auto renderer = GetComponent<engine::Renderer>();
  if (!renderer) {
    SetEnabled(false);
    return;
  }
  _renderer = renderer;
}

bool UVAnimation::HasMainTexture() const {
  // The renderer is tested first because mat is valid only while it exists; mat itself stays null
  // until Start.
  return _renderer && mat != nullptr && mat->HasTexture(engine::Material::MAIN_TEXTURE);
}

void UVAnimation::Start() {
  if (!_renderer) return;
  mat = &_renderer->Material();
  offset = uvDefaultOffset;
  tiling = uvDefaultTiling;
  if (HasMainTexture()) {
    mat->SetMainTextureOffset(offset);
    mat->SetMainTextureScale(tiling);
  }
}

void UVAnimation::Update() {
  if (uvOffsetSpeed.x == 0 && uvOffsetSpeed.y == 0) return;
  const engine::FrameTime& time = engine::World::Current().Time();
  const float deltaTime = pauseTimer ? time.deltaTime : time.unscaledDeltaTime;
  // A speed of 0.5 over a frame of 0.02 s adds 0.01.
  offset.x += uvOffsetSpeed.x * deltaTime;
  offset.y += uvOffsetSpeed.y * deltaTime;
  // The offset has already advanced here, so without a main texture only the write is skipped.
  if (HasMainTexture()) mat->SetMainTextureOffset(offset);
}

void UVAnimation::ReadFields(const nlohmann::json& fields) {
  engine::json_fields::Read(fields, "pauseTimer", pauseTimer);
  engine::json_fields::Read(fields, "uvDefaultTiling", uvDefaultTiling);
  engine::json_fields::Read(fields, "uvDefaultOffset", uvDefaultOffset);
  engine::json_fields::Read(fields, "uvOffsetSpeed", uvOffsetSpeed);
  engine::json_fields::Read(fields, "matDefaultColor", matDefaultColor);
}

}  // namespace hotlaunch

using hotlaunch::UVAnimation;
HOTLAUNCH_REGISTER_COMPONENT(UVAnimation)
