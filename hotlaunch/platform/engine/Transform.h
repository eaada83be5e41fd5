#pragma once

#include <string_view>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// Placement of a scene object relative to its parent, and its place among its siblings.
class Transform : public Component {
 public:
  Ref<Transform> Parent() const { return parent_; }
  /// Moves this transform under parent (none: to the root). With keepWorldPlacement the world
  /// position, rotation and scale stay as they were; otherwise the local values are kept.
  void SetParent(Transform* parent, bool keepWorldPlacement = true);

  int ChildCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const { return children_.at(static_cast<std::size_t>(index)); }
  const std::vector<Transform*>& Children() const { return children_; }

  /// The descendant at a path of child names separated by "/", each step among direct children.
  Ref<Transform> Find(std::string_view path) const;

  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsLastSibling();

  Vector3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(Vector3 position) { localPosition_ = position; }
  Quaternion LocalRotation() const { return localRotation_; }
  void SetLocalRotation(Quaternion rotation) { localRotation_ = rotation; }
  Vector3 LocalScale() const { return localScale_; }
  void SetLocalScale(Vector3 scale) { localScale_ = scale; }

  /// World placement, composed through the parents.
  Vector3 Position() const;
  void SetPosition(Vector3 position);
  Quaternion Rotation() const;
  Vector3 LossyScale() const;

  void ReadFields(const nlohmann::json& fields) override;

 protected:
  bool TakesFrameCalls() const override { return false; }
  void OnDestroyRequested() override;

 private:
  friend class GameObject;
  friend class ObjectBuilder;
  void DetachFromParent();

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_;
  Quaternion localRotation_;
  Vector3 localScale_ = Vector3::One();
};

/// The transform of a UI object: a rectangle placed by anchors in its parent rectangle. Offsets
/// and the anchored position are two views of the same placement, as in common UI toolkits.
class RectTransform final : public Transform {
 public:
  Vector2 AnchorMin() const { return anchorMin_; }
  void SetAnchorMin(Vector2 value) { anchorMin_ = value; }
  Vector2 AnchorMax() const { return anchorMax_; }
  void SetAnchorMax(Vector2 value) { anchorMax_ = value; }
  Vector2 Pivot() const { return pivot_; }
  void SetPivot(Vector2 value) { pivot_ = value; }
  Vector2 AnchoredPosition() const { return anchoredPosition_; }
  void SetAnchoredPosition(Vector2 value) { anchoredPosition_ = value; }
  Vector2 SizeDelta() const { return sizeDelta_; }
  void SetSizeDelta(Vector2 value) { sizeDelta_ = value; }

  /// Lower-left corner relative to the lower-left anchor.
  Vector2 OffsetMin() const;
  void SetOffsetMin(Vector2 value);
  /// Upper-right corner relative to the upper-right anchor.
  Vector2 OffsetMax() const;
  void SetOffsetMax(Vector2 value);

  void ReadFields(const nlohmann::json& fields) override;

 private:
  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 anchoredPosition_;
  Vector2 sizeDelta_{100, 100};
};

}  // namespace hotlaunch::engine
