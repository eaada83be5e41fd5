#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <hotlaunch/platform/engine/Delegate.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/src/gameplay/Dictionary.h>

namespace hotlaunch::engine {
class Camera;
class Graphic;
}  // namespace hotlaunch::engine

namespace hotlaunch {

/// Small helpers on scene objects, transforms, rectangles, buttons, graphics, cameras and
/// integer-keyed maps; the first argument is the object acted on. Only FindChild, SetParent and
/// SetLocalX accept a null object.
class Expand {
 public:
  /// Sets the object's own active flag, only when it differs.
  static void SetVisable(engine::GameObject& go, bool isShow);

  /// The component of type T on the object, added when there is none.
  template <class T>
  static engine::Ref<T> AddOrGet(engine::GameObject& go) {
    if (auto existing = go.GetComponent<T>()) return existing;
    return go.AddComponent<T>();
  }
  template <class T>
  static engine::Ref<T> AddOrGet(engine::Transform& trans) {
    if (auto existing = trans.GetComponent<T>()) return existing;
    return AddComponent<T>(trans);
  }
  template <class T>
  static engine::Ref<T> AddComponent(engine::Transform& trans) {
    return trans.gameObject().AddComponent<T>();
  }

  /// Adds a click listener to the object's button, if it has one.
  static void AddClick(engine::GameObject& go, engine::Delegate<void()> action);
  /// Removes every click listener of the object's button, if it has one.
  static void RemoveAllClick(engine::GameObject& go);

  /// Puts the object (and with includeChid every descendant, depth first) on the named layer.
  /// An unknown layer name changes nothing and logs a warning.
  static void SetLayer(engine::GameObject& go, std::string_view layerName, bool includeChid);

  /// Moves the object under parent, then resets its local scale to localScale, its rotation to
  /// none and its position (the anchored position for a UI object with isAnchored) to zero.
  static void SetParent(engine::GameObject& go, engine::GameObject* parent, bool isAnchored, float localScale);

  /// A child by name among the direct children, or by a "/" path tried first as a whole and then
  /// by its last name among the direct children. Null when not found or when goRoot is null.
  static engine::GameObject* FindChild(engine::GameObject* goRoot, std::string_view name);

  /// Destroys every child, from the last to the first.
  static void RemoveAllChildren(engine::Transform& transform);
  static void SetLocalX(engine::Transform* transform, float x);

  /// Fits the camera's viewport to the 1080 × 2340 portrait aspect, centred, with black bars.
  static void SetCameraAdaptRect(engine::Camera& camera);
  /// Makes the rectangle fill its new parent.
  static void SetRectParent(engine::RectTransform& transform, engine::Transform& parent);
  /// Hides every child from position index on; throws std::out_of_range for a negative index.
  static void HideChidFromIndex(engine::Transform& transform, int index);

  /// [key, value] of the first entry, or [0, 0] for an empty map.
  static std::array<int, 2> GetDefaultValue(const Dictionary<int, int>& dic);
  static engine::Color SetAlpha(engine::Color color, float aValue);
  static engine::Graphic& SetAlpha(engine::Graphic& graphic, float a);
  /// The entry at a position of the map's order, or an empty pair past the end; a negative
  /// index throws std::out_of_range.
  static std::pair<int, int> GetValueByIndex(const Dictionary<int, int>& dic, int index);
  static std::pair<int, std::pair<int, bool>> GetValueByIndex(const Dictionary<int, std::pair<int, bool>>& dic,
                                                              int index);

  /// The portrait target aspect, 1080 / 2340 in single precision.
  static constexpr float TARGET_ASPECT = 1080.0f / 2340.0f;
};

}  // namespace hotlaunch
