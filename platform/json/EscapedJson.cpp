#include "platform/json/EscapedJson.h"

#include <cstdint>

namespace json {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

/// Decodes one code point from the front of text and removes its bytes; an ill-formed sequence
/// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) yields
/// U+FFFD and consumes the bytes up to where it went wrong, as the Unicode standard recommends.
char32_t TakeCodePoint(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reading byte 0 needs a non-empty text, which the caller's loop ensures; each path below
  // removes at least one byte, so that loop ends.
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  }
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    text.remove_prefix(1);
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      // Only the bytes accepted so far go, so E2 82 41 gives one U+FFFD and the 41 is then read as
      // a plain A.
      text.remove_prefix(i);
      return REPLACEMENT;
    }
    code = (code << 6) | (byte(i) & 0x3F);
    // The narrowed range applies to the second byte only; later ones may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  text.remove_prefix(length);
  return code;
}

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
    case u'"': out += "\\\""; return;
    case u'\\': out += "\\\\"; return;
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    default: break;
  }
  // 0x7F and everything above it is escaped, the halves of a surrogate pair included, which keeps
  // the output ASCII.
  if (unit >= 0x20 && unit <= 0x7E) {
    out.push_back(static_cast<char>(unit));
  } else {
    AppendUnitEscape(out, unit);
  }
}

}  // namespace

void AppendEscapedString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  while (!utf8.empty()) {
    const char32_t code = TakeCodePoint(utf8);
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
    // A key without a value becomes null, distinct from an empty string, which becomes a pair of
    // quotes.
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

}  // namespace json
