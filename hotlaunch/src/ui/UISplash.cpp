/*
 * Drives the splash's opacity over time. Awake looks up the CanvasGroup that the rest works on and
 * makes it transparent; PlaySplash and FadeOutAndDestroy both run their ramps through Fade, which
 * moves one step a frame. The splash can be destroyed during a wait, so the coroutines test a Ref
 * to it before touching it again.
 */
#include <hotlaunch/src/ui/UISplash.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/gameplay/Expand.h>

namespace hotlaunch {

namespace {
constexpr float FADE_IN_SECONDS = 0.35f;
constexpr double HOLD_SECONDS = 1.5;
}  // namespace

void UISplash::Awake() {
  engine::GameObject* adapter = Expand::FindChild(&gameObject(), "Content/Adapter");
  // Without the group the later fades still take their full time but set nothing.
  if (adapter == nullptr) {
    engine::Log::Error("UISplash: \"" + gameObject().Name() + "\" has no child \"Content/Adapter\"; nothing fades");
    return;
  }
  _canvasGroup = Expand::AddOrGet<engine::CanvasGroup>(*adapter);
  _canvasGroup->SetAlpha(0);
}

tasks::Task<> UISplash::PlaySplash() {
  const engine::Ref<UISplash> self(this);
  co_await Fade(0, 1, FADE_IN_SECONDS);
  if (!self) co_return;
  co_await tasks::Delay(HOLD_SECONDS, tasks::TimeKind::Scaled);
}

tasks::Task<> UISplash::FadeOutAndDestroy(float duration) {
  const engine::Ref<UISplash> self(this);
  co_await Fade(1, 0, duration);
  if (self) engine::Destroy(&self->gameObject());
}

tasks::Task<> UISplash::Fade(float start, float end, float duration) {
  const engine::Ref<UISplash> self(this);
  float elapsed = 0;
  while (elapsed < duration) {
    elapsed += engine::World::Current().Time().deltaTime;
    const float t = engine::mathf::Clamp01(elapsed / duration);
    // With t = 0.25 this gives 0.1875 - 0.03125 = 0.15625, so a fade from 1 to 0 then stands at
    // 0.84375.
    const float eased = 3 * t * t - 2 * t * t * t;
    if (self->_canvasGroup) self->_canvasGroup->SetAlpha(eased * end + (1 - eased) * start);
    co_await tasks::NextFrame();
    if (!self) co_return;
  }
  // With a duration of 0 the loop is skipped and this line alone sets the opacity, without waiting
  // a frame.
  if (self->_canvasGroup) self->_canvasGroup->SetAlpha(end);
}

}  // namespace hotlaunch

using hotlaunch::UISplash;
HOTLAUNCH_REGISTER_COMPONENT(UISplash)
