#pragma once

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Rendering.h>

namespace hotlaunch {

/// Scrolls the main texture ("_MainTex") of its object's renderer: on its first frame it sets
/// the default offset and tiling, then every frame moves the offset by uvOffsetSpeed × frame
/// time. The offset is never wrapped. Without a renderer the component disables itself.
class UVAnimation : public engine::Component {
 public:
  UVAnimation() = default;
  /// A clone copies the settings; its renderer, material and offset are its own.
  UVAnimation(const UVAnimation& other)
      : Component(other),
        pauseTimer(other.pauseTimer),
        uvDefaultTiling(other.uvDefaultTiling),
        uvDefaultOffset(other.uvDefaultOffset),
        uvOffsetSpeed(other.uvOffsetSpeed),
        matDefaultColor(other.matDefaultColor) {}

  /// true: scaled frame time (stands still at time scale 0); false: unscaled frame time.
  bool pauseTimer = true;
  engine::Vector2 uvDefaultTiling{1, 1};
  engine::Vector2 uvDefaultOffset{0, 0};
  /// Offset change per second, in texture units.
  engine::Vector2 uvOffsetSpeed{0, 0};
  /// Kept with the component for the editor; it has no effect.
  engine::Color matDefaultColor{1, 1, 1, 1};

  engine::Vector2 Offset() const { return offset; }
  engine::Vector2 Tiling() const { return tiling; }

  void ReadFields(const nlohmann::json& fields) override;

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  /// Whether the material can take the texture placement.
  bool HasMainTexture() const;

  engine::Ref<engine::Renderer> _renderer;
  /// The renderer's own material; valid while _renderer exists.
  engine::Material* mat = nullptr;
  engine::Vector2 offset{0, 0};
  engine::Vector2 tiling{0, 0};
};

}  // namespace hotlaunch
