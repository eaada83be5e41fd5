#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine::json_fields {

/// Readers of template and asset fields: a present field of the right shape overwrites the value;
/// an absent one leaves it alone. A field of the wrong shape throws nlohmann::json::exception.
template <class T>
void Read(const nlohmann::json& fields, std::string_view key, T& value) {
  if (auto it = fields.find(key); it != fields.end() && !it->is_null()) value = it->template get<T>();
}

void Read(const nlohmann::json& fields, std::string_view key, Vector2& value);
void Read(const nlohmann::json& fields, std::string_view key, Vector3& value);
void Read(const nlohmann::json& fields, std::string_view key, Color& value);
void Read(const nlohmann::json& fields, std::string_view key, Rect& value);

}  // namespace hotlaunch::engine::json_fields
