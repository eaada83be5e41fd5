#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Object.h>

namespace hotlaunch::engine {

/// A template (prefab): a tree of scene objects described as JSON, cloned into new trees.
///
/// A node is {"name", "active", "layer" (name or number), "transform" {"position", "rotation"
/// (Euler degrees), "scale"}, "rect" {"anchorMin", "anchorMax", "pivot", "anchoredPosition",
/// "sizeDelta", "offsetMin", "offsetMax"}, "components" [{"type", "enabled", fields...}],
/// "children" [nodes]}; every key is optional. A "rect" makes the node a UI object.
class Prefab final : public Object {
 public:
  explicit Prefab(nlohmann::json tree, std::string path) : tree_(std::move(tree)), path_(std::move(path)) {}
  const nlohmann::json& Tree() const { return tree_; }
  const std::string& Path() const { return path_; }

 private:
  nlohmann::json tree_;
  std::string path_;
};

/// Base of data assets: engine objects whose fields are read from a JSON object.
class DataAsset : public Object {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  /// Reads the asset's fields; throws nlohmann::json::exception for a field of the wrong shape.
  virtual void ReadFields(const nlohmann::json& fields) = 0;

 private:
  std::string name_;
};

/// An asset that carries the raw bytes of a file.
class TextAsset final : public Object {
 public:
  explicit TextAsset(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string_view Bytes() const { return bytes_; }
  const std::string& Text() const { return bytes_; }

 private:
  std::string bytes_;
};

/// The project's resources folder. Paths have no extension: templates and data assets are
/// "<path>.json", text assets "<path>.bytes". Loaded assets are cached until destroyed.
class Resources {
 public:
  static void SetRoot(std::filesystem::path root);
  static const std::filesystem::path& Root();

  /// The template at path, or none (with an error line when the file exists but is not valid JSON).
  static Ref<Prefab> LoadPrefab(std::string_view path);

  /// The data asset of type T at path, or none when the file is missing or cannot be read as T.
  template <class T>
  static Ref<T> Load(std::string_view path) {
    if (auto cached = RefCast<T>(Cached(path))) return cached;
    auto fields = ReadJson(path);
    if (!fields) return nullptr;
    T* asset = World::New<T>();
    if (!ReadAsset(*asset, *fields, path)) return nullptr;
    Remember(path, asset);
    return Ref<T>(asset);
  }

  static Ref<TextAsset> LoadTextAsset(std::string_view path);

  /// Forgets the cache (assets stay alive until destroyed).
  static void ClearCache();

 private:
  static Ref<Object> Cached(std::string_view path);
  static void Remember(std::string_view path, Object* asset);
  static std::optional<nlohmann::json> ReadJson(std::string_view path);
  static bool ReadAsset(DataAsset& asset, const nlohmann::json& fields, std::string_view path);
};

/// Clones a template into a new tree, under parent or at the root. Components get Awake and
/// OnEnable once the whole tree exists. Throws std::runtime_error for a malformed template; nothing
/// of the tree is left behind then.
Ref<GameObject> Instantiate(const Prefab& prefab, Transform* parent = nullptr);
Ref<GameObject> InstantiateTree(const nlohmann::json& tree, Transform* parent = nullptr);
/// Clones a live tree: names, flags, placement and the components of registered types. Handles
/// held by the cloned components keep pointing where the originals' did.
Ref<GameObject> Instantiate(const GameObject& original, Transform* parent = nullptr);

/// Loads a scene file ({"objects": [nodes]}): destroys every root not kept across loads, then
/// clones the scene's objects. A failure says which file and what is wrong with it.
[[nodiscard]] base::Status LoadScene(const std::filesystem::path& file);

}  // namespace hotlaunch::engine
