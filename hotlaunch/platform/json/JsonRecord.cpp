#include <hotlaunch/platform/json/JsonRecord.h>

namespace hotlaunch::json {

std::string_view KindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::binary:
      return "binary data";
    case nlohmann::json::value_t::discarded:
      return "nothing";
  }
  return "nothing";
}

base::Status CheckTextLimits(std::string_view text, const TextLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return base::Error{"the text has " + std::to_string(text.size()) + " bytes, more than the limit of " +
                           std::to_string(limits.maxBytes),
                       base::ErrorKind::TooLarge};
  }
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.maxDepth) {
        return base::Error{
            "the text nests arrays and objects deeper than " + std::to_string(limits.maxDepth) + " levels",
            base::ErrorKind::TooLarge};
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

namespace detail {

void Fail(const std::string& path, std::string_view expected, const nlohmann::json& value) {
  throw MappingError((path.empty() ? std::string("the text") : path) + ": expected " + std::string(expected) +
                     ", got " + std::string(KindName(value)));
}

void FailOutOfRange(const std::string& path, const nlohmann::json& value) {
  throw MappingError((path.empty() ? std::string("the text") : path) + ": " + value.dump() + " is out of range");
}

std::string Join(const std::string& path, std::string_view field) {
  if (path.empty()) return std::string(field);
  return path + "." + std::string(field);
}

}  // namespace detail

}  // namespace hotlaunch::json
