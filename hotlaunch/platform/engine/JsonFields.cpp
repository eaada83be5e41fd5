#include <hotlaunch/platform/engine/JsonFields.h>

namespace hotlaunch::engine::json_fields {

namespace {
const nlohmann::json* FindArray(const nlohmann::json& fields, std::string_view key, std::size_t size) {
  auto it = fields.find(key);
  if (it == fields.end() || it->is_null()) return nullptr;
  if (!it->is_array() || it->size() != size) {
    throw nlohmann::json::type_error::create(
        302, "field \"" + std::string(key) + "\" must be an array of " + std::to_string(size) + " numbers", &*it);
  }
  return &*it;
}
}  // namespace

void Read(const nlohmann::json& fields, std::string_view key, Vector2& value) {
  if (const auto* a = FindArray(fields, key, 2)) value = {(*a)[0].get<float>(), (*a)[1].get<float>()};
}

void Read(const nlohmann::json& fields, std::string_view key, Vector3& value) {
  if (const auto* a = FindArray(fields, key, 3)) {
    value = {(*a)[0].get<float>(), (*a)[1].get<float>(), (*a)[2].get<float>()};
  }
}

void Read(const nlohmann::json& fields, std::string_view key, Color& value) {
  if (const auto* a = FindArray(fields, key, 4)) {
    value = {(*a)[0].get<float>(), (*a)[1].get<float>(), (*a)[2].get<float>(), (*a)[3].get<float>()};
  }
}

void Read(const nlohmann::json& fields, std::string_view key, Rect& value) {
  if (const auto* a = FindArray(fields, key, 4)) {
    value = {(*a)[0].get<float>(), (*a)[1].get<float>(), (*a)[2].get<float>(), (*a)[3].get<float>()};
  }
}

}  // namespace hotlaunch::engine::json_fields
