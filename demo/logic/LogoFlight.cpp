/*
 * Builds the logo scene and keeps it moving. Launch creates the camera and the logo with its two
 * children, fills in the flight's ends, control point and duration, then calls Fly once. From
 * there each finished tween calls Fly again, so the logo shuttles without a loop, while Update
 * separately turns the square.
 */
#include "demo/logic/LogoFlight.h"

#include <algorithm>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/gameplay/TweenExtensions.h>

using namespace hotlaunch;

namespace demo {

namespace {

/// The logo's square, in screen pixels at a 1080-pixel-wide screen.
constexpr float MARK_SIZE = 180;
/// The square's turn, in degrees per second of game time.
constexpr float TURN_SPEED = 120;

}  // namespace

engine::Ref<LogoFlight> LogoFlight::Launch(float seconds) {
  auto camera = engine::GameObject::Create("Main Camera");
  camera->AddComponent<engine::Camera>()->SetBackgroundColor({0.08f, 0.16f, 0.3f, 1});
  auto logo = engine::GameObject::Create("Logo");
  auto mark = engine::GameObject::Create("Mark", engine::TransformKind::Plain, &logo->transform());
  // Scales with screen width: 540 pixels gives size 90, so the title sits 90 below at scale 0.7.
  const float size = MARK_SIZE * static_cast<float>(engine::Screen::Width()) / 1080.0f;
  mark->transform().SetLocalScale({size, size, 1});
  mark->AddComponent<engine::Graphic>()->SetColor({0.98f, 0.62f, 0.18f, 1});
  auto title = engine::GameObject::Create("Title", engine::TransformKind::Plain, &logo->transform());
  title->transform().SetLocalPosition({0, -size, 0});
  title->transform().SetLocalScale({size / MARK_SIZE * 1.4f, size / MARK_SIZE * 1.4f, 1});
  title->AddComponent<engine::Text>()->SetText(engine::Application::ProductName());

  auto flight = logo->AddComponent<LogoFlight>();
  // A zero or negative duration becomes 0.01 s.
  flight->seconds_ = std::max(seconds, 0.01f);
  // From the lower left, bowed out to the right, up to the upper left.
  const float w = static_cast<float>(engine::Screen::Width());
  const float h = static_cast<float>(engine::Screen::Height());
  flight->ends_[0] = {-0.25f * w, -0.3f * h, 0};
  flight->ends_[1] = {-0.15f * w, 0.3f * h, 0};
  // The control point lies past the right edge, but the curve only bends towards it: at width 1080
  // it is x = 972, and the curve's midpoint reaches x = 378.
  flight->control_ = {0.9f * w, 0, 0};
  logo->transform().SetPosition(flight->ends_[0]);
  // Fly reads the ends, control point and duration, so they must be set first.
  flight->Fly();
  return flight;
}

void LogoFlight::Fly() {
  // The parity of flights_ picks the direction: 0 flies from ends_[0] to ends_[1], 1 flies back.
  const engine::Vector3 from = ends_[flights_ % 2];
  const engine::Vector3 to = ends_[(flights_ + 1) % 2];
  ++flights_;
  const engine::Ref<LogoFlight> self(this);
  TweenExtensions::DOBezier(&transform(), from, control_, to, seconds_, 0, [self] {
    if (self) self->Fly();
  });
}

void LogoFlight::Update() {
  if (transform().ChildCount() == 0) return;
  // Relies on Launch creating the square before the title.
  engine::Transform* mark = transform().GetChild(0);
  // Taken from total game time, not summed per frame, so frame rate doesn't matter: 1.5 s gives
  // -180 degrees.
  const float angle = static_cast<float>(engine::World::Current().Time().time) * -TURN_SPEED;
  mark->SetLocalRotation(engine::Quaternion::Euler(0, 0, angle));
}

}  // namespace demo
