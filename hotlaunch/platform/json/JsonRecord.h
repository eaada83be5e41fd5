#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::json {

/// JSON text that cannot be mapped onto a record: not JSON at all, or a value of the wrong kind.
/// The message names the field, e.g. "message.server_list[1].port: expected a string, got a number".
class MappingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Thrown by a custom value reader (FromJsonValue) for a value it cannot take; the mapper adds the
/// field's path and turns it into a MappingError.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The kind of a JSON value in words, for messages.
std::string_view KindName(const nlohmann::json& value);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept Record = requires(T& record) {
  VisitJsonFields(record, [](const char*, auto&) {});
};

template <class T>
concept CustomValue = requires(const nlohmann::json& value, T& out) {
  FromJsonValue(value, out);
};

[[noreturn]] void Fail(const std::string& path, std::string_view expected, const nlohmann::json& value);
[[noreturn]] void FailOutOfRange(const std::string& path, const nlohmann::json& value);
std::string Join(const std::string& path, std::string_view field);

template <class T>
void ReadValue(const nlohmann::json& value, T& out, const std::string& path);

template <class T>
void ReadRecord(const nlohmann::json& object, T& record, const std::string& path) {
  if (!object.is_object()) Fail(path, "an object", object);
  VisitJsonFields(record, [&](const char* name, auto& field) {
    auto it = object.find(name);
    if (it == object.end()) return;  // a missing key leaves the field as it is
    ReadValue(*it, field, Join(path, name));
  });
}

template <class T>
void ReadValue(const nlohmann::json& value, T& out, const std::string& path) {
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      ReadValue(value, inner, path);
      out = std::move(inner);
    }
  } else if constexpr (CustomValue<T>) {
    try {
      FromJsonValue(value, out);
    } catch (const ValueError& error) {
      throw MappingError((path.empty() ? std::string() : path + ": ") + error.what());
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) Fail(path, "a string", value);
    out = value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) Fail(path, "true or false", value);
    out = value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) Fail(path, "an integer", value);
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) FailOutOfRange(path, value);
      out = static_cast<T>(number);
    } else {
      const auto number = value.get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (number > 0 &&
           static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        FailOutOfRange(path, value);
      }
      out = static_cast<T>(number);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) Fail(path, "a number", value);
    out = value.get<T>();
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) Fail(path, "an array", value);
    T items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      typename T::value_type item{};
      ReadValue(value[i], item, path + "[" + std::to_string(i) + "]");
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (Record<T>) {
    ReadRecord(value, out, path);
  } else {
    static_assert(!sizeof(T), "no JSON reader for this field type");
  }
}

}  // namespace detail

/// Maps a parsed JSON object onto a record by field name. Keys the record lacks are ignored; a
/// missing key (or null for an optional field) leaves the field none. Throws MappingError.
template <class T>
void MapOnto(const nlohmann::json& object, T& record) {
  detail::ReadRecord(object, record, "");
}

/// Bounds of a JSON text taken from outside, checked before it is parsed: a parsed value takes many
/// times the memory of its text, and every level of nesting costs the parser stack.
struct TextLimits {
  std::size_t maxBytes = std::size_t{1} << 20;
  int maxDepth = 64;
};

/// A failure when the JSON text breaks a limit (its size, or nesting deeper than maxDepth arrays and
/// objects, counted outside strings). One pass, no allocation unless it fails.
[[nodiscard]] base::Status CheckTextLimits(std::string_view text, const TextLimits& limits = {});

/// Maps JSON text onto a new record (see MapOnto), or says why it cannot: text that breaks the
/// limits (TooLarge), is not JSON, or is not an object of the record's shape (Invalid), the text
/// naming the field.
template <class T>
[[nodiscard]] base::Result<T> ParseRecord(std::string_view text, const TextLimits& limits = {}) {
  HOTLAUNCH_TRY(CheckTextLimits(text, limits));
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return base::Error{"the text is not valid JSON", base::ErrorKind::Invalid};
  T record{};
  try {
    MapOnto(parsed, record);
  } catch (const MappingError& error) {
    return base::Error{error.what(), base::ErrorKind::Invalid};
  }
  return record;
}

/// ParseRecord for a caller to whom a bad text is a misuse: throws MappingError with its text.
template <class T>
T FromJson(std::string_view text, const TextLimits& limits = {}) {
  base::Result<T> record = ParseRecord<T>(text, limits);
  if (!record) throw MappingError(record.ErrorText());
  return *std::move(record);
}

}  // namespace hotlaunch::json

// --- the field list of a record ---

#define HOTLAUNCH_JSON_PARENS ()
#define HOTLAUNCH_JSON_EXPAND(...) HOTLAUNCH_JSON_EXPAND3(HOTLAUNCH_JSON_EXPAND3(HOTLAUNCH_JSON_EXPAND3(__VA_ARGS__)))
#define HOTLAUNCH_JSON_EXPAND3(...) HOTLAUNCH_JSON_EXPAND2(HOTLAUNCH_JSON_EXPAND2(HOTLAUNCH_JSON_EXPAND2(__VA_ARGS__)))
#define HOTLAUNCH_JSON_EXPAND2(...) HOTLAUNCH_JSON_EXPAND1(HOTLAUNCH_JSON_EXPAND1(HOTLAUNCH_JSON_EXPAND1(__VA_ARGS__)))
#define HOTLAUNCH_JSON_EXPAND1(...) __VA_ARGS__
#define HOTLAUNCH_JSON_FOR_EACH(macro, ...) \
  __VA_OPT__(HOTLAUNCH_JSON_EXPAND(HOTLAUNCH_JSON_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define HOTLAUNCH_JSON_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(HOTLAUNCH_JSON_FOR_EACH_AGAIN HOTLAUNCH_JSON_PARENS(macro, __VA_ARGS__))
#define HOTLAUNCH_JSON_FOR_EACH_AGAIN() HOTLAUNCH_JSON_FOR_EACH_STEP
#define HOTLAUNCH_JSON_VISIT_FIELD(field) visit(#field, record.field);

/// Declares the JSON field list of a record, in the record's namespace after its definition:
///   struct ServerInfo { std::optional<std::string> ip, port; };
///   HOTLAUNCH_JSON_FIELDS(ServerInfo, ip, port)
/// Each JSON key is the field's own name. Field types: std::string, bool, integers, floating
/// point, std::vector of these, other records, std::optional of any of them, and types with a
/// FromJsonValue(const nlohmann::json&, T&) found by argument-dependent lookup.
#define HOTLAUNCH_JSON_FIELDS(Type, ...)                             \
  template <class Visitor>                                           \
  void VisitJsonFields(Type& record, Visitor&& visit) {              \
    HOTLAUNCH_JSON_FOR_EACH(HOTLAUNCH_JSON_VISIT_FIELD, __VA_ARGS__) \
  }                                                                  \
  template <class Visitor>                                           \
  void VisitJsonFields(const Type& record, Visitor&& visit) {        \
    HOTLAUNCH_JSON_FOR_EACH(HOTLAUNCH_JSON_VISIT_FIELD, __VA_ARGS__) \
  }
