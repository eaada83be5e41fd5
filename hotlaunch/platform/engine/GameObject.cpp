#include <hotlaunch/platform/engine/GameObject.h>

#include <algorithm>

#include <hotlaunch/platform/engine/Transform.h>

namespace hotlaunch::engine {

GameObject::GameObject(std::string name, TransformKind kind) : name_(std::move(name)) {
  transform_ =
      kind == TransformKind::Rect ? static_cast<Transform*>(World::New<RectTransform>()) : World::New<Transform>();
  components_.push_back(transform_);
  transform_->Attach(this);
  transform_->awoken_ = true;
  World::Current().AddRoot(this);
}

Ref<GameObject> GameObject::Create(std::string name, TransformKind kind, Transform* parent) {
  auto* object = World::New<GameObject>(std::move(name), kind);
  if (parent != nullptr) object->transform_->SetParent(parent, false);
  return Ref<GameObject>(object);
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  Transform* parent = transform_->parent_;
  PropagateActivity(parent == nullptr || parent->gameObject().activeInHierarchy_);
}

void GameObject::PropagateActivity(bool parentActiveInHierarchy) {
  const bool now = parentActiveInHierarchy && activeSelf_;
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  const ObjectId self = Id();
  // By index, re-reading the size: callbacks may add components or destroy this object.
  for (std::size_t i = 0; i < components_.size(); ++i) {
    if (now) {
      components_[i]->Activate();
    } else {
      components_[i]->Deactivate();
    }
    if (!detail::IsAlive(self) || activeInHierarchy_ != now) return;
  }
  for (std::size_t i = 0; i < transform_->children_.size(); ++i) {
    transform_->children_[i]->gameObject().PropagateActivity(activeInHierarchy_);
    if (!detail::IsAlive(self)) return;
  }
}

void GameObject::AttachComponent(Component* component) {
  components_.push_back(component);
  component->Attach(this);
  if (activeInHierarchy_) component->Activate();
}

void GameObject::RemoveComponent(Component* component) { std::erase(components_, component); }

void GameObject::OnDestroyRequested() {
  if (transform_->dead_) return;
  // Children first, from the last one; each removes itself from our list as it goes.
  while (!transform_->children_.empty()) Destroy(&transform_->children_.back()->gameObject());
  World& world = World::Current();
  for (std::size_t i = 0; i < components_.size(); ++i) {
    Component* component = components_[i];
    if (component == transform_ || component->dead_) continue;
    component->TearDown();
    if (component->IsAlive()) world.MarkDestroyed(component);
  }
  transform_->dead_ = true;
  transform_->DetachFromParent();
  world.MarkDestroyed(transform_);
}

}  // namespace hotlaunch::engine
