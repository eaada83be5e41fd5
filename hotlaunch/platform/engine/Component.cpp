/*
 * Moves a component through its lifecycle, with flags that keep each callback from running twice
 * or out of order. Activate and Deactivate are called again whenever activity may have changed,
 * and do only what is still due.
 */
#include <hotlaunch/platform/engine/Component.h>

#include <hotlaunch/platform/engine/Contained.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {

// The other flags and the owner keep their defaults, so a copy starts unattached and goes through
// its own Awake and Start.
Component::Component(const Component& other) : Object(other), enabled_(other.enabled_) {}

Transform& Component::transform() const { return gameObject_->transform(); }

void Component::ReadFields(const nlohmann::json&) {}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled || dead_) return;
  enabled_ = enabled;
  if (!awoken_) return;  // its object has never been active; Awake comes first
  if (enabled) {
    Activate();
  } else {
    Deactivate();
  }
}

bool Component::IsActiveAndEnabled() const {
  return !dead_ && enabled_ && gameObject_ != nullptr && gameObject_->ActiveInHierarchy();
}

void Component::Attach(GameObject* owner) {
  gameObject_ = owner;
  if (TakesFrameCalls()) World::Current().AddTicking(this);
}

void Component::Activate() {
  if (dead_ || !gameObject_->ActiveInHierarchy()) return;
  if (!awoken_) {
    // Set before the call, so that SetEnabled from within Awake cannot run Awake again.
    awoken_ = true;
    RunContained("Awake", [this] { Awake(); });
    // Awake may have destroyed the component or deactivated its object.
    if (dead_ || !gameObject_->ActiveInHierarchy()) return;
  }
  if (enabled_ && !enabledCalled_) {
    enabledCalled_ = true;
    RunContained("OnEnable", [this] { OnEnable(); });
    if (!dead_ && enabledCalled_ && !started_) World::Current().QueueStart(this);
  }
}

void Component::Deactivate() {
  if (!enabledCalled_) return;
  enabledCalled_ = false;
  RunContained("OnDisable", [this] { OnDisable(); });
}

void Component::TearDown() {
  if (dead_) return;
  Deactivate();
  // Set after OnDisable and before OnDestroy, so that a nested TearDown from OnDestroy returns at
  // once.
  dead_ = true;
  if (awoken_) RunContained("OnDestroy", [this] { OnDestroy(); });
}

void Component::OnDestroyRequested() {
  TearDown();
  gameObject_->RemoveComponent(this);
}

}  // namespace hotlaunch::engine
