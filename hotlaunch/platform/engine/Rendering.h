#pragma once

#include <map>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// A camera: aspect, background colour and the viewport it renders into (fractions of the screen).
class Camera : public Component {
 public:
  /// Width over height of the viewport in pixels, unless set explicitly.
  float Aspect() const;
  void SetAspect(float aspect) { aspect_ = aspect; }
  void ResetAspect() { aspect_ = 0; }
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(Color color) { background_ = color; }
  Rect ViewportRect() const { return viewport_; }
  void SetViewportRect(Rect rect) { viewport_ = rect; }
  /// Renders one frame now; the headless engine counts the renders.
  void Render() { ++renderCount_; }
  int RenderCount() const { return renderCount_; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  float aspect_ = 0;  // 0: follow the viewport
  Color background_{0.19f, 0.3f, 0.47f, 0};
  Rect viewport_{0, 0, 1, 1};
  int renderCount_ = 0;
};

/// A material's texture placement by property name ("_MainTex" is the main texture).
class Material {
 public:
  static constexpr const char* MAIN_TEXTURE = "_MainTex";

  Vector2 GetTextureOffset(const std::string& property) const;
  void SetTextureOffset(const std::string& property, Vector2 offset) { textures_[property].offset = offset; }
  Vector2 GetTextureScale(const std::string& property) const;
  void SetTextureScale(const std::string& property, Vector2 scale) { textures_[property].scale = scale; }
  bool HasTexture(const std::string& property) const { return textures_.contains(property); }

  Vector2 MainTextureOffset() const { return GetTextureOffset(MAIN_TEXTURE); }
  void SetMainTextureOffset(Vector2 offset) { SetTextureOffset(MAIN_TEXTURE, offset); }
  Vector2 MainTextureScale() const { return GetTextureScale(MAIN_TEXTURE); }
  void SetMainTextureScale(Vector2 scale) { SetTextureScale(MAIN_TEXTURE, scale); }

 private:
  struct Placement {
    Vector2 offset{0, 0};
    Vector2 scale{1, 1};
  };
  std::map<std::string, Placement, std::less<>> textures_;
};

/// Draws its object with a shared material; Material() gives the object its own copy first.
class Renderer : public Component {
 public:
  /// The per-object material, copied from the shared one on first access.
  engine::Material& Material();
  const engine::Material& SharedMaterial() const { return shared_; }
  bool HasOwnMaterial() const { return ownMaterial_; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  engine::Material shared_;
  engine::Material own_;
  bool ownMaterial_ = false;
};

/// A 2D polygon collider in the object's local space.
class PolygonCollider2D : public Component {
 public:
  const std::vector<Vector2>& Points() const { return points_; }
  void SetPoints(std::vector<Vector2> points) { points_ = std::move(points); }
  bool IsTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool trigger) { isTrigger_ = trigger; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  std::vector<Vector2> points_;
  bool isTrigger_ = false;
};

}  // namespace hotlaunch::engine
