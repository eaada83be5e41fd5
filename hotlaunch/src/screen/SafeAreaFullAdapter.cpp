/*
 * Keeps a UI rectangle on the safe area by turning the area's pixels into anchor fractions. Awake
 * subscribes Apply to the published service, later changes call it again, and OnDestroy takes the
 * subscription back.
 */
#include <hotlaunch/src/screen/SafeAreaFullAdapter.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/src/screen/SafeAreaDriver.h>

namespace hotlaunch {

void SafeAreaFullAdapter::Awake() {
  // Null when the object's transform is not a RectTransform; Apply then does nothing.
  rt = engine::Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(&transform()));
  const std::shared_ptr<ISafeAreaService> service = SafeAreaDriver::Service();
  if (!service) {
    engine::Log::Warning("SafeAreaFullAdapter on \"" + gameObject().Name() +
                         "\": no safe area service is published; create a SafeAreaDriver first");
    return;
  }
  service->AddOnSafeAreaChanged(ISafeAreaService::Listener::Bind<&SafeAreaFullAdapter::Apply>(this));
  subscribed = service;
  // The subscription reports only later changes, so the first fit is made here.
  Apply();
}

void SafeAreaFullAdapter::Apply() {
  const std::shared_ptr<ISafeAreaService> service = SafeAreaDriver::Service();
  if (!service || !rt) return;
  const auto width = static_cast<float>(engine::Screen::Width());
  const auto height = static_cast<float>(engine::Screen::Height());
  if (width <= 0 || height <= 0) return;
  const engine::Rect s = service->SafeArea();
  // On a 1080 × 2340 screen, a full-width area from y 100 with height 2100 gives anchors (0,
  // 0.043) to (1, 0.940).
  rt->SetAnchorMin({s.x / width, s.y / height});
  rt->SetAnchorMax({(s.x + s.width) / width, (s.y + s.height) / height});
  rt->SetOffsetMin({0, 0});
  rt->SetOffsetMax({0, 0});
}

void SafeAreaFullAdapter::OnDestroy() {
  const auto listener = ISafeAreaService::Listener::Bind<&SafeAreaFullAdapter::Apply>(this);
  const std::shared_ptr<ISafeAreaService> published = SafeAreaDriver::Service();
  if (published) published->RemoveOnSafeAreaChanged(listener);
  // Skipped when both are the same service, which has already dropped the listener above.
  if (auto own = subscribed.lock(); own && own != published) own->RemoveOnSafeAreaChanged(listener);
}

}  // namespace hotlaunch

using hotlaunch::SafeAreaFullAdapter;
HOTLAUNCH_REGISTER_COMPONENT(SafeAreaFullAdapter)
