#pragma once

#include <cstdint>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Rendering.h>

namespace hotlaunch {

/// Shapes the 2D polygon collider of its object as a circular sector centred on the object's
/// origin, opening along local +x, and makes it a trigger. The polygon is rebuilt when the
/// component is enabled and when a value is edited in the editor.
class SectorCollider2D : public engine::Component {
 public:
  SectorCollider2D() = default;
  /// A clone copies radius and angle and finds the collider of its own object.
  SectorCollider2D(const SectorCollider2D& other) : Component(other), radius(other.radius), angle(other.angle) {}

  /// Radius in the collider's local units.
  float radius = 0;
  /// Opening angle in degrees. The arc runs from +angle/2 downwards in steps of 10 degrees, so it
  /// is symmetric only for multiples of 10. At -20 or below there is no sector: the collider keeps
  /// its shape and a warning is logged.
  std::int32_t angle = 0;

  /// Rebuilds the polygon from radius and angle: the centre, then angle / 10 + 1 arc points.
  void UpdateSectorPoints();
  /// vec rotated counter-clockwise by an angle given in radians (despite the parameter's name).
  static engine::Vector2 RotateVector2(engine::Vector2 vec, float angleInDegrees);

  void ReadFields(const nlohmann::json& fields) override;

 protected:
  void OnEnable() override;
  void OnValidate() override;

 private:
  engine::Ref<engine::PolygonCollider2D> collider;
};

}  // namespace hotlaunch
