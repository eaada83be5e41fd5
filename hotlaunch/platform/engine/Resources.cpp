#include <hotlaunch/platform/engine/Resources.h>

#include <map>
#include <stdexcept>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Layers.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Services.h>
#include <hotlaunch/platform/engine/Transform.h>

namespace hotlaunch::engine {

namespace {

struct ResourceState {
  std::filesystem::path root = "Resources";
  std::map<std::string, Ref<Object>, std::less<>> cache;
};

ResourceState& State() {
  static ResourceState state;
  return state;
}

}  // namespace

namespace detail {
void ResetResources() { State().cache.clear(); }
}  // namespace detail

void Resources::SetRoot(std::filesystem::path root) {
  State().root = std::move(root);
  State().cache.clear();
}

const std::filesystem::path& Resources::Root() { return State().root; }

Ref<Object> Resources::Cached(std::string_view path) {
  auto& cache = State().cache;
  auto it = cache.find(path);
  if (it == cache.end()) return nullptr;
  if (!it->second) {
    cache.erase(it);
    return nullptr;
  }
  return it->second;
}

void Resources::Remember(std::string_view path, Object* asset) {
  State().cache.insert_or_assign(std::string(path), Ref<Object>(asset));
}

std::optional<nlohmann::json> Resources::ReadJson(std::string_view path) {
  const auto file = State().root / (std::string(path) + ".json");
  auto text = base::files::ReadAll(file);
  if (!text) return std::nullopt;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    Log::Error("resource " + std::string(path) + " is not a JSON object: " + file.string());
    return std::nullopt;
  }
  return parsed;
}

bool Resources::ReadAsset(DataAsset& asset, const nlohmann::json& fields, std::string_view path) {
  try {
    asset.SetName(std::string(path.substr(path.rfind('/') + 1)));
    asset.ReadFields(fields);
    return true;
  } catch (const nlohmann::json::exception& error) {
    Log::Error("resource " + std::string(path) + " cannot be read: " + error.what());
    Destroy(&asset);
    return false;
  }
}

Ref<Prefab> Resources::LoadPrefab(std::string_view path) {
  if (auto cached = RefCast<Prefab>(Cached(path))) return cached;
  auto tree = ReadJson(path);
  if (!tree) return nullptr;
  auto* prefab = World::New<Prefab>(std::move(*tree), std::string(path));
  Remember(path, prefab);
  return Ref<Prefab>(prefab);
}

Ref<TextAsset> Resources::LoadTextAsset(std::string_view path) {
  if (auto cached = RefCast<TextAsset>(Cached(path))) return cached;
  auto bytes = base::files::ReadAll(State().root / (std::string(path) + ".bytes"));
  if (!bytes) return nullptr;
  auto* asset = World::New<TextAsset>(std::move(*bytes));
  Remember(path, asset);
  return Ref<TextAsset>(asset);
}

void Resources::ClearCache() { State().cache.clear(); }

/// Builds trees with every node inactive in the hierarchy, so that no component wakes before the
/// whole tree exists; Activate then wakes them parent first, as one pass.
class ObjectBuilder {
 public:
  /// Builds the tree of node; a failure destroys what was built of it and throws.
  static GameObject* Build(const nlohmann::json& node, Transform* parent, int depth = 0) {
    if (!node.is_object()) throw std::runtime_error("a scene object must be a JSON object");
    // The builder recurses per level, so a bound on the depth keeps a hostile template from
    // exhausting the stack.
    if (depth >= MAX_TREE_DEPTH) {
      throw std::runtime_error("a template nests deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels");
    }
    const auto name = node.find("name");
    if (name != node.end() && !name->is_string())
      throw std::runtime_error("a scene object's \"name\" must be a string");
    const std::string objectName = name != node.end() ? name->get<std::string>() : std::string("GameObject");
    const bool isRect = node.contains("rect");
    GameObject* object = NewNode(objectName, isRect ? TransformKind::Rect : TransformKind::Plain, parent);
    try {
      Fill(*object, node, isRect, depth);
    } catch (const nlohmann::json::exception& error) {
      Destroy(object);
      throw std::runtime_error("scene object \"" + objectName + "\": " + error.what());
    } catch (...) {
      Destroy(object);
      throw;
    }
    return object;
  }

  static GameObject* Clone(const GameObject& original, Transform* parent) {
    GameObject* object = NewNode(
        original.Name(),
        dynamic_cast<const RectTransform*>(original.transform_) ? TransformKind::Rect : TransformKind::Plain, parent);
    object->activeSelf_ = original.activeSelf_;
    object->layer_ = original.layer_;
    CopyPlacement(*original.transform_, *object->transform_);
    for (Component* component : original.components_) {
      if (component == original.transform_ || component->dead_) continue;
      Component* copy = ComponentRegistry::Clone(*component);
      if (copy == nullptr) {
        Log::Warning("clone of \"" + original.Name() + "\" skips a component of an unregistered type");
        continue;
      }
      object->components_.push_back(copy);
      copy->Attach(object);
    }
    for (Transform* child : original.transform_->children_) Clone(child->gameObject(), object->transform_);
    return object;
  }

  static void Activate(GameObject& root) {
    Transform* parent = root.transform_->parent_;
    root.PropagateActivity(parent == nullptr || parent->gameObject().ActiveInHierarchy());
  }

 private:
  /// Deepest nesting of scene objects a template may have.
  static constexpr int MAX_TREE_DEPTH = 256;

  static void Fill(GameObject& object, const nlohmann::json& node, bool isRect, int depth) {
    object.activeSelf_ = node.value("active", true);
    if (auto it = node.find("layer"); it != node.end()) object.layer_ = ReadLayer(*it);
    if (auto it = node.find("transform"); it != node.end()) object.transform_->ReadFields(*it);
    if (isRect) object.transform_->ReadFields(node["rect"]);
    if (auto it = node.find("components"); it != node.end()) {
      if (!it->is_array()) throw std::runtime_error("\"components\" must be an array");
      for (const auto& entry : *it) AddFromTemplate(object, entry);
    }
    if (auto it = node.find("children"); it != node.end()) {
      if (!it->is_array()) throw std::runtime_error("\"children\" must be an array");
      for (const auto& child : *it) Build(child, object.transform_, depth + 1);
    }
  }

  static GameObject* NewNode(std::string name, TransformKind kind, Transform* parent) {
    auto* object = World::New<GameObject>(std::move(name), kind);
    object->activeInHierarchy_ = false;
    if (parent != nullptr) {
      World::Current().RemoveRoot(object);
      object->transform_->parent_ = parent;
      parent->children_.push_back(object->transform_);
    }
    return object;
  }

  static int ReadLayer(const nlohmann::json& layer) {
    if (layer.is_number_integer()) return layer.get<int>();
    const int number = Layers::NameToLayer(layer.get<std::string>());
    if (number < 0) throw std::runtime_error("unknown layer \"" + layer.get<std::string>() + "\"");
    return number;
  }

  static void AddFromTemplate(GameObject& object, const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()) {
      throw std::runtime_error("a component entry needs a \"type\" string");
    }
    const std::string type = entry["type"].get<std::string>();
    Component* component = ComponentRegistry::Create(type);
    if (component == nullptr) {
      Log::Warning("scene object \"" + object.Name() + "\" names an unknown component type \"" + type + "\"");
      return;
    }
    object.components_.push_back(component);
    component->Attach(&object);
    component->enabled_ = entry.value("enabled", true);
    component->ReadFields(entry);
  }

  static void CopyPlacement(const Transform& from, Transform& to) {
    to.localPosition_ = from.localPosition_;
    to.localRotation_ = from.localRotation_;
    to.localScale_ = from.localScale_;
    auto* fromRect = dynamic_cast<const RectTransform*>(&from);
    auto* toRect = dynamic_cast<RectTransform*>(&to);
    if (fromRect != nullptr && toRect != nullptr) {
      toRect->SetAnchorMin(fromRect->AnchorMin());
      toRect->SetAnchorMax(fromRect->AnchorMax());
      toRect->SetPivot(fromRect->Pivot());
      toRect->SetAnchoredPosition(fromRect->AnchoredPosition());
      toRect->SetSizeDelta(fromRect->SizeDelta());
    }
  }
};

Ref<GameObject> InstantiateTree(const nlohmann::json& tree, Transform* parent) {
  GameObject* root = ObjectBuilder::Build(tree, parent);
  Ref<GameObject> handle(root);
  ObjectBuilder::Activate(*root);
  return handle;
}

Ref<GameObject> Instantiate(const Prefab& prefab, Transform* parent) {
  try {
    return InstantiateTree(prefab.Tree(), parent);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("template " + prefab.Path() + ": " + error.what());
  }
}

Ref<GameObject> Instantiate(const GameObject& original, Transform* parent) {
  GameObject* root = ObjectBuilder::Clone(original, parent);
  Ref<GameObject> handle(root);
  ObjectBuilder::Activate(*root);
  return handle;
}

base::Status LoadScene(const std::filesystem::path& file) {
  const std::string text = HOTLAUNCH_TRY(base::files::ReadAll(file).Context("cannot read scene " + file.string()));
  auto scene = nlohmann::json::parse(text, nullptr, false);
  if (scene.is_discarded() || !scene.is_object() || !scene.contains("objects") || !scene["objects"].is_array()) {
    return base::Error{"scene " + file.string() + " must be a JSON object with an \"objects\" array"};
  }
  World& world = World::Current();
  auto roots = world.Roots();
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    if (!(*it)->KeepsAcrossSceneLoads()) Destroy(*it);
  }
  try {
    for (const auto& node : scene["objects"]) InstantiateTree(node);
  } catch (const std::runtime_error& error) {
    return base::Error{"scene " + file.string() + ": " + error.what()};
  }
  return {};
}

}  // namespace hotlaunch::engine
