#pragma once

#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {

class Transform;

/// Whether a scene object carries a plain transform or a UI rectangle.
enum class TransformKind { Plain, Rect };

/// A node of the scene: a name, an own active flag, a layer, a transform and components.
class GameObject final : public Object {
 public:
  /// Makes a root scene object (or a child of parent), active, on the default layer.
  static Ref<GameObject> Create(std::string name = "GameObject", TransformKind kind = TransformKind::Plain,
                                Transform* parent = nullptr);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  /// The object's own flag, whatever its parents.
  bool ActiveSelf() const { return activeSelf_; }
  /// Active itself and every parent active.
  bool ActiveInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  int Layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  Transform& transform() const { return *transform_; }

  template <class T>
  Ref<T> GetComponent() const {
    for (Component* component : components_) {
      if (auto* match = dynamic_cast<T*>(component)) return Ref<T>(match);
    }
    return nullptr;
  }

  template <class T>
  Ref<T> AddComponent() {
    T* component = World::New<T>();
    AttachComponent(component);
    return Ref<T>(component);
  }

  /// Attaches a component made elsewhere (by the template loader or a clone).
  void AttachComponent(Component* component);

  const std::vector<Component*>& Components() const { return components_; }

  /// Keeps this root object when a scene is loaded.
  void DontDestroyOnLoad() { keepAcrossLoads_ = true; }
  bool KeepsAcrossSceneLoads() const { return keepAcrossLoads_; }

 protected:
  void OnDestroyRequested() override;

 private:
  friend class World;
  friend class Transform;
  friend class Component;
  friend class ObjectBuilder;
  template <class T, class... Args>
  friend T* World::New(Args&&...);

  GameObject(std::string name, TransformKind kind);
  void PropagateActivity(bool parentActiveInHierarchy);
  void RemoveComponent(Component* component);

  std::string name_;
  Transform* transform_ = nullptr;
  std::vector<Component*> components_;
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool keepAcrossLoads_ = false;
};

template <class T>
Ref<T> Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}

}  // namespace hotlaunch::engine
