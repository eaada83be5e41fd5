#include <hotlaunch/src/gameplay/Expand.h>

#include <stdexcept>
#include <string>

#include <hotlaunch/platform/engine/Layers.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/Ui.h>

namespace hotlaunch {

void Expand::SetVisable(engine::GameObject& go, bool isShow) {
  if (go.ActiveSelf() != isShow) go.SetActive(isShow);
}

void Expand::AddClick(engine::GameObject& go, engine::Delegate<void()> action) {
  if (auto button = go.GetComponent<engine::Button>()) button->OnClick().AddListener(std::move(action));
}

void Expand::RemoveAllClick(engine::GameObject& go) {
  if (auto button = go.GetComponent<engine::Button>()) button->OnClick().RemoveAllListeners();
}

namespace {
void SetLayerRecursively(engine::GameObject& go, int layer, bool includeChid) {
  go.SetLayer(layer);
  if (!includeChid) return;
  for (engine::Transform* child : go.transform().Children()) SetLayerRecursively(child->gameObject(), layer, true);
}
}  // namespace

void Expand::SetLayer(engine::GameObject& go, std::string_view layerName, bool includeChid) {
  const int layer = engine::Layers::NameToLayer(layerName);
  if (layer < 0) {
    engine::Log::Warning("SetLayer: no layer is named \"" + std::string(layerName) + "\"; \"" + go.Name() +
                         "\" keeps its layer");
    return;
  }
  SetLayerRecursively(go, layer, includeChid);
}

void Expand::SetParent(engine::GameObject& go, engine::GameObject* parent, bool isAnchored, float localScale) {
  if (parent == nullptr) return;
  engine::Transform& transform = go.transform();
  transform.SetParent(&parent->transform(), true);
  transform.SetLocalScale({localScale, localScale, localScale});
  transform.SetLocalRotation(engine::Quaternion::Identity());
  auto* rect = dynamic_cast<engine::RectTransform*>(&transform);
  if (isAnchored && rect != nullptr) {
    rect->SetAnchoredPosition({0, 0});
  } else {
    transform.SetLocalPosition({0, 0, 0});
  }
}

engine::GameObject* Expand::FindChild(engine::GameObject* goRoot, std::string_view name) {
  if (goRoot == nullptr) return nullptr;
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) {
    if (auto found = goRoot->transform().Find(name)) return &found->gameObject();
    name = name.substr(slash + 1);
  }
  for (engine::Transform* child : goRoot->transform().Children()) {
    if (child->gameObject().Name() == name) return &child->gameObject();
  }
  return nullptr;
}

void Expand::RemoveAllChildren(engine::Transform& transform) {
  for (int i = transform.ChildCount() - 1; i >= 0; --i) engine::Destroy(&transform.GetChild(i)->gameObject());
}

void Expand::SetLocalX(engine::Transform* transform, float x) {
  if (transform == nullptr) return;
  engine::Vector3 position = transform->LocalPosition();
  transform->SetLocalPosition({x, position.y, position.z});
}

void Expand::SetCameraAdaptRect(engine::Camera& camera) {
  if (camera.Aspect() - TARGET_ASPECT == 0.0f) return;
  camera.SetBackgroundColor(engine::Color::Black());
  const float width = static_cast<float>(engine::Screen::Width());
  const float height = static_cast<float>(engine::Screen::Height());
  float w = 1;
  float h = 1;
  if (camera.Aspect() > TARGET_ASPECT) {
    w = height * TARGET_ASPECT / width;
    if (w < 0) w = 0;
    if (w >= 1) return;
  } else {
    h = width / (height * TARGET_ASPECT);
    if (h < 0) h = 0;
    if (h >= 1) return;
  }
  camera.SetViewportRect({(1 - w) * 0.5f, (1 - h) * 0.5f, w, h});
  camera.Render();
}

void Expand::SetRectParent(engine::RectTransform& transform, engine::Transform& parent) {
  transform.SetParent(&parent, true);
  transform.SetLocalPosition({0, 0, 0});
  transform.SetLocalScale({1, 1, 1});
  transform.SetAnchorMax({1, 1});
  transform.SetAnchorMin({0, 0});
  transform.SetOffsetMin({0, 0});
  transform.SetOffsetMax({0, 0});
}

void Expand::HideChidFromIndex(engine::Transform& transform, int index) {
  if (index < 0) throw std::out_of_range("HideChidFromIndex: index must not be negative");
  for (int i = index; i < transform.ChildCount(); ++i) {
    if (engine::Transform* child = transform.GetChild(i)) SetVisable(child->gameObject(), false);
  }
}

std::array<int, 2> Expand::GetDefaultValue(const Dictionary<int, int>& dic) {
  if (dic.Empty()) return {0, 0};
  const auto& [key, value] = dic.At(0);
  return {key, value};
}

engine::Color Expand::SetAlpha(engine::Color color, float aValue) {
  color.a = aValue;
  return color;
}

engine::Graphic& Expand::SetAlpha(engine::Graphic& graphic, float a) {
  graphic.SetColor(SetAlpha(graphic.GetColor(), a));
  return graphic;
}

std::pair<int, int> Expand::GetValueByIndex(const Dictionary<int, int>& dic, int index) {
  if (index < 0) throw std::out_of_range("GetValueByIndex: index must not be negative");
  if (static_cast<std::size_t>(index) >= dic.Count()) return {0, 0};
  return dic.At(static_cast<std::size_t>(index));
}

std::pair<int, std::pair<int, bool>> Expand::GetValueByIndex(const Dictionary<int, std::pair<int, bool>>& dic,
                                                             int index) {
  if (index < 0) throw std::out_of_range("GetValueByIndex: index must not be negative");
  if (static_cast<std::size_t>(index) >= dic.Count()) return {0, {0, false}};
  return dic.At(static_cast<std::size_t>(index));
}

}  // namespace hotlaunch
