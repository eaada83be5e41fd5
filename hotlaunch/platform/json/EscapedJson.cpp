#include <hotlaunch/platform/json/EscapedJson.h>

#include <cstdint>

#include <hotlaunch/platform/base/Text.h>

namespace hotlaunch::json {

namespace {

void AppendUnitEscape(std::string& out, std::uint16_t unit) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  out += "\\u";
  out.push_back(DIGITS[(unit >> 12) & 0xF]);
  out.push_back(DIGITS[(unit >> 8) & 0xF]);
  out.push_back(DIGITS[(unit >> 4) & 0xF]);
  out.push_back(DIGITS[unit & 0xF]);
}

void AppendUnit(std::string& out, std::uint16_t unit) {
  switch (unit) {
    case u'"':
      out += "\\\"";
      return;
    case u'\\':
      out += "\\\\";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    default:
      break;
  }
  if (unit >= 0x20 && unit <= 0x7E) {
    out.push_back(static_cast<char>(unit));
  } else {
    AppendUnitEscape(out, unit);
  }
}

}  // namespace

void AppendEscapedString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t code = base::DecodeUtf8(utf8, pos);
    if (code < 0x10000) {
      AppendUnit(out, static_cast<std::uint16_t>(code));
    } else {
      const char32_t offset = code - 0x10000;
      AppendUnit(out, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
      AppendUnit(out, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  out.push_back('"');
}

std::string ToEscapedJson(const OrderedStringMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out.push_back(',');
    first = false;
    AppendEscapedString(out, key);
    out.push_back(':');
    if (value) {
      AppendEscapedString(out, *value);
    } else {
      out += "null";
    }
  }
  out.push_back('}');
  return out;
}

std::string ToEscapedJson(const OrderedStringMap* map) { return map == nullptr ? "null" : ToEscapedJson(*map); }

}  // namespace hotlaunch::json
