/*
 * Turns a radius and an opening angle into a fan-shaped polygon and hands it to the object's
 * polygon collider. OnEnable and OnValidate make sure the collider has been looked up before they
 * call UpdateSectorPoints, which does nothing without one. ReadFields only stores the values, so a
 * rebuild has to follow it.
 */
#include <hotlaunch/src/gameplay/SectorCollider2D.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch {

namespace {
/// π/180 as a 32-bit float.
constexpr float DEG_2_RAD = 0.017453292f;
}  // namespace

engine::Vector2 SectorCollider2D::RotateVector2(engine::Vector2 vec, float angleInDegrees) {
  const float cosine = std::cos(angleInDegrees);
  const float sine = std::sin(angleInDegrees);
  return {vec.x * cosine - vec.y * sine, vec.x * sine + vec.y * cosine};
}

void SectorCollider2D::UpdateSectorPoints() {
  if (!collider) return;
  // The division drops the remainder: 90 gives 11 points, the centre and arc points from 45 down
  // to -45 degrees, while 95 also gives 11, from 47.5 down to -42.5.
  const std::int32_t count = angle / 10 + 2;
  // Keeps the write to points[0] in range, since an angle of -20 gives a count of 0.
  if (count < 1) {
    engine::Log::Warning("SectorCollider2D on \"" + gameObject().Name() + "\": angle " + std::to_string(angle) +
                         " gives no sector; the collider keeps its shape");
    return;
  }
  std::vector<engine::Vector2> points(static_cast<std::size_t>(count));
  points[0] = {0, 0};
  for (std::int32_t i = 1; i < count; ++i) {
    const std::int32_t k = i - 1;
    const float theta = (static_cast<float>(angle) * 0.5f - static_cast<float>(10 * k)) * DEG_2_RAD;
    points[static_cast<std::size_t>(i)] = RotateVector2({radius, 0}, theta);
  }
  collider->SetPoints(std::move(points));
}

void SectorCollider2D::OnEnable() {
  collider = GetComponent<engine::PolygonCollider2D>();
  if (collider) collider->SetIsTrigger(true);
  UpdateSectorPoints();
}

void SectorCollider2D::OnValidate() {
  // The reference is empty until OnEnable has run, so an edit before that looks the collider up
  // here.
  if (!collider) {
    collider = GetComponent<engine::PolygonCollider2D>();
    if (collider) collider->SetIsTrigger(true);
  }
  UpdateSectorPoints();
}

void SectorCollider2D::ReadFields(const nlohmann::json& fields) {
  engine::json_fields::Read(fields, "radius", radius);
  engine::json_fields::Read(fields, "angle", angle);
}

}  // namespace hotlaunch

using hotlaunch::SectorCollider2D;
HOTLAUNCH_REGISTER_COMPONENT(SectorCollider2D)
