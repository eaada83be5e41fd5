#include "LogoFlight.h"

#include <algorithm>
#include <cmath>

#include <hotlaunch/engine/Application.h>
#include <hotlaunch/engine/GameObject.h>
#include <hotlaunch/engine/Screen.h>
#include <hotlaunch/engine/Transform.h>
#include <hotlaunch/engine/Ui.h>
#include <hotlaunch/engine/World.h>

using namespace hotlaunch;

namespace demo {

namespace {

/// The logo's square, in screen pixels at a 1080-pixel-wide screen.
constexpr float MARK_SIZE = 180;

}  // namespace

engine::Vector2 CubicBezier(engine::Vector2 p0, engine::Vector2 p1, engine::Vector2 p2, engine::Vector2 p3, float t) {
  const float u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

engine::Ref<LogoFlight> LogoFlight::Launch(float seconds) {
  auto logo = engine::GameObject::Create("Logo");
  auto mark = engine::GameObject::Create("Mark", engine::TransformKind::Plain, &logo->transform());
  const float size = MARK_SIZE * static_cast<float>(engine::Screen::Width()) / 1080.0f;
  mark->transform().SetLocalScale({size, size, 1});
  mark->AddComponent<engine::Graphic>()->SetColor({0.98f, 0.62f, 0.18f, 1});
  auto title = engine::GameObject::Create("Title", engine::TransformKind::Plain, &logo->transform());
  title->transform().SetLocalPosition({0, -size, 0});
  title->transform().SetLocalScale({size / MARK_SIZE * 1.4f, size / MARK_SIZE * 1.4f, 1});
  title->AddComponent<engine::Text>()->SetText(engine::Application::ProductName());

  auto flight = logo->AddComponent<LogoFlight>();
  flight->duration_ = std::max(seconds, 0.01f);
  // From the lower left, out over the left edge, back across, and up to the upper right.
  const float w = static_cast<float>(engine::Screen::Width());
  const float h = static_cast<float>(engine::Screen::Height());
  flight->points_[0] = {-0.3f * w, -0.3f * h};
  flight->points_[1] = {-0.6f * w, 0.25f * h};
  flight->points_[2] = {0.6f * w, -0.25f * h};
  flight->points_[3] = {0.2f * w, 0.25f * h};
  flight->Place();
  return flight;
}

void LogoFlight::Update() {
  // Kept within one flight there and back, so a long game loses no precision.
  elapsed_ = std::fmod(elapsed_ + engine::World::Current().Time().deltaTime, 2 * duration_);
  Place();
}

float LogoFlight::Progress() const {
  const float t = elapsed_ / duration_;
  return t <= 1 ? t : 2 - t;
}

void LogoFlight::Place() {
  const float t = Progress();
  const float eased = t * t * (3 - 2 * t);
  const engine::Vector2 at = CubicBezier(points_[0], points_[1], points_[2], points_[3], eased);
  transform().SetPosition({at.x, at.y, 0});
  // The square turns once over the flight; the name beside it stays level.
  if (transform().ChildCount() > 0) {
    transform().GetChild(0)->SetLocalRotation(engine::Quaternion::Euler(0, 0, -360 * eased));
  }
}

}  // namespace demo
