#pragma once

#include <nlohmann/json_fwd.hpp>

#include <hotlaunch/platform/engine/Object.h>

namespace hotlaunch::engine {

class GameObject;
class Transform;

/// A behaviour attached to a scene object. Its lifecycle, in order: Awake (when added to an active
/// object, or when its object first becomes active), OnEnable, Start (before its first Update),
/// Update (every frame while enabled on an active object), OnDisable, OnDestroy. OnValidate is the
/// "edited in the editor" notification, sent by tools and tests.
class Component : public Object {
 public:
  GameObject& gameObject() const { return *gameObject_; }
  Transform& transform() const;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  /// Enabled, on an object that is active in the hierarchy, and not destroyed.
  bool IsActiveAndEnabled() const;

  template <class T>
  Ref<T> GetComponent() const;

  /// The "edited in the editor" notification.
  void NotifyEdited() { OnValidate(); }

  /// Reads the fields a template gives this component. Unknown fields are ignored.
  virtual void ReadFields(const nlohmann::json& fields);

 protected:
  Component() = default;
  Component(const Component& other);

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnValidate() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationFocus(bool /*hasFocus*/) {}
  virtual void OnApplicationQuit() {}

  /// Whether the frame loop calls Update on this component; transforms opt out.
  virtual bool TakesFrameCalls() const { return true; }

  void OnDestroyRequested() override;

 private:
  friend class GameObject;
  friend class World;
  friend class ObjectBuilder;

  void Attach(GameObject* owner);
  /// Runs Awake and OnEnable as the object's activity now allows.
  void Activate();
  void Deactivate();
  void TearDown();
  bool CanTick() const { return started_ && enabledCalled_; }

  GameObject* gameObject_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool enabledCalled_ = false;  // OnEnable ran and OnDisable has not yet
  bool started_ = false;
  bool startQueued_ = false;
  bool dead_ = false;
};

}  // namespace hotlaunch::engine
