/*
 * Maintains the scene tree and works out world placement from it. A transform stores local values
 * and a raw parent pointer; world position, rotation and scale are recomputed up to the root on
 * each read, so no cached value can go stale. A transform without a parent belongs to the world's
 * root list instead of a child list, and SetParent moves it between the two. RectTransform derives
 * its offsets from size, pivot and anchored position, so setting an offset rewrites those stored
 * values.
 */
#include <hotlaunch/platform/engine/Transform.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {

void Transform::SetParent(Transform* parent, bool keepWorldPlacement) {
  if (parent == parent_) return;
  // Runs before anything changes: a cycle would make the recursion in Position endless. Where
  // assert is compiled out, the return leaves the tree untouched.
  for (Transform* up = parent; up != nullptr; up = up->parent_) {
    assert(up != this && "a transform cannot become its own descendant");
    if (up == this) return;
  }
  // World values have to be read while the old parent is still linked, since they are computed
  // through it.
  const Vector3 worldPosition = Position();
  const Quaternion worldRotation = Rotation();
  const Vector3 worldScale = LossyScale();

  DetachFromParent();
  parent_ = parent;
  if (parent != nullptr) {
    parent->children_.push_back(this);
  } else {
    World::Current().AddRoot(&gameObject());
  }

  if (keepWorldPlacement) {
    if (parent == nullptr) {
      localPosition_ = worldPosition;
      localRotation_ = worldRotation;
      localScale_ = worldScale;
    } else {
      // Undoes the composition in Position in reverse order: subtract the parent's position,
      // unrotate, then divide by its scale. With an unrotated parent at x = 10 and scale 2, world
      // x = 16 becomes local x = 3. An axis with zero parent scale gets 0 instead of a division by
      // zero.
      const Quaternion inverse = Quaternion::Inverse(parent->Rotation());
      const Vector3 parentScale = parent->LossyScale();
      auto divide = [](float value, float by) { return by != 0.0f ? value / by : 0.0f; };
      Vector3 local = inverse * (worldPosition - parent->Position());
      localPosition_ = {divide(local.x, parentScale.x), divide(local.y, parentScale.y), divide(local.z, parentScale.z)};
      localRotation_ = inverse * worldRotation;
      localScale_ = {divide(worldScale.x, parentScale.x), divide(worldScale.y, parentScale.y),
                     divide(worldScale.z, parentScale.z)};
    }
  }
  // Comes after relinking, so activity follows the new parent; a root counts as having an active
  // one.
  gameObject().PropagateActivity(parent == nullptr || parent->gameObject().ActiveInHierarchy());
}

// Leaves the transform in neither a child list nor the root list, so a caller that keeps it must
// attach it again, as SetParent does.
void Transform::DetachFromParent() {
  if (parent_ != nullptr) {
    std::erase(parent_->children_, this);
    parent_ = nullptr;
  } else {
    World::Current().RemoveRoot(&gameObject());
  }
}

void Transform::OnDestroyRequested() {
  // A transform goes with its scene object.
  Destroy(&gameObject());
}

// Consumes one name per round: "a/b" looks for "a", then for "b" among its children. The first
// match in sibling order wins when names repeat, and an empty path yields this transform itself.
Ref<Transform> Transform::Find(std::string_view path) const {
  const Transform* current = this;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const Transform* next = nullptr;
    for (Transform* child : current->children_) {
      if (child->gameObject().Name() == name) {
        next = child;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    current = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return Ref<Transform>(const_cast<Transform*>(current));
}

int Transform::GetSiblingIndex() const {
  if (parent_ == nullptr) {
    const auto& roots = World::Current().Roots();
    return static_cast<int>(std::find(roots.begin(), roots.end(), &gameObject()) - roots.begin());
  }
  const auto& siblings = parent_->children_;
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

void Transform::SetSiblingIndex(int index) {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  std::erase(siblings, this);
  // Clamped after removal, so the index counts the other siblings only. For A, B, C, moving A to 5
  // clamps to 2 and gives B, C, A.
  index = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + index, this);
}

void Transform::SetAsLastSibling() {
  if (parent_ == nullptr) return;
  SetSiblingIndex(static_cast<int>(parent_->children_.size()));
}

// Scales the local position by the parent, rotates it, then adds the parent's position;
// SetPosition inverts the same steps.
Vector3 Transform::Position() const {
  if (parent_ == nullptr) return localPosition_;
  return parent_->Position() + parent_->Rotation() * Vector3::Scale(parent_->LossyScale(), localPosition_);
}

void Transform::SetPosition(Vector3 position) {
  if (parent_ == nullptr) {
    localPosition_ = position;
    return;
  }
  const Vector3 local = Quaternion::Inverse(parent_->Rotation()) * (position - parent_->Position());
  const Vector3 scale = parent_->LossyScale();
  auto divide = [](float value, float by) { return by != 0.0f ? value / by : 0.0f; };
  localPosition_ = {divide(local.x, scale.x), divide(local.y, scale.y), divide(local.z, scale.z)};
}

Quaternion Transform::Rotation() const {
  return parent_ == nullptr ? localRotation_ : parent_->Rotation() * localRotation_;
}

// Multiplies axis by axis without regard to rotation, so it is only approximate below a rotated
// parent with uneven scale.
Vector3 Transform::LossyScale() const {
  return parent_ == nullptr ? localScale_ : Vector3::Scale(parent_->LossyScale(), localScale_);
}

void Transform::ReadFields(const nlohmann::json& fields) {
  json_fields::Read(fields, "position", localPosition_);
  // The key is checked first so that a missing rotation keeps the current one instead of
  // converting an unread euler value.
  if (auto it = fields.find("rotation"); it != fields.end()) {
    Vector3 euler;
    json_fields::Read(fields, "rotation", euler);
    localRotation_ = Quaternion::Euler(euler.x, euler.y, euler.z);
  }
  json_fields::Read(fields, "scale", localScale_);
}

Vector2 RectTransform::OffsetMin() const {
  return anchoredPosition_ - Vector2{sizeDelta_.x * pivot_.x, sizeDelta_.y * pivot_.y};
}

Vector2 RectTransform::OffsetMax() const {
  return anchoredPosition_ + Vector2{sizeDelta_.x * (1 - pivot_.x), sizeDelta_.y * (1 - pivot_.y)};
}

// Moves the lower-left corner and keeps the upper-right one. With size 100, pivot 0.5 and anchored
// position 0, changing the minimum from -50 to -30 gives size 80 and position 10, so the maximum
// stays 50.
void RectTransform::SetOffsetMin(Vector2 value) {
  const Vector2 offset = value - OffsetMin();
  sizeDelta_ = sizeDelta_ - offset;
  anchoredPosition_ = anchoredPosition_ + Vector2{offset.x * (1 - pivot_.x), offset.y * (1 - pivot_.y)};
}

void RectTransform::SetOffsetMax(Vector2 value) {
  const Vector2 offset = value - OffsetMax();
  sizeDelta_ = sizeDelta_ + offset;
  anchoredPosition_ = anchoredPosition_ + Vector2{offset.x * pivot_.x, offset.y * pivot_.y};
}

void RectTransform::ReadFields(const nlohmann::json& fields) {
  Transform::ReadFields(fields);
  json_fields::Read(fields, "anchorMin", anchorMin_);
  json_fields::Read(fields, "anchorMax", anchorMax_);
  json_fields::Read(fields, "pivot", pivot_);
  json_fields::Read(fields, "anchoredPosition", anchoredPosition_);
  json_fields::Read(fields, "sizeDelta", sizeDelta_);
  // Offsets are applied last because their setters compute from the pivot, position and size read
  // above.
  if (fields.contains("offsetMin")) {
    Vector2 value;
    json_fields::Read(fields, "offsetMin", value);
    SetOffsetMin(value);
  }
  if (fields.contains("offsetMax")) {
    Vector2 value;
    json_fields::Read(fields, "offsetMax", value);
    SetOffsetMax(value);
  }
}

}  // namespace hotlaunch::engine
