/*
 * Trims ASCII white space and converts between UTF-8 and single code points. DecodeUtf8 reads one
 * code point per call and moves the caller's position on by at least one byte, so a loop over
 * damaged text still ends.
 */
#include <hotlaunch/platform/base/Text.h>

namespace hotlaunch::base {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(SPACE);
  // Text of white space alone must leave here, since substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(SPACE);
  return text.substr(first, last - first + 1);
}

char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t code = 0;
  // The range the second byte must lie in; it rules out overlong forms, surrogates and values
  // past U+10FFFF before any further byte is read.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return REPLACEMENT_CHARACTER;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The offending byte is not consumed, as it may start a character of its own: in E2 82 41 the
    // check fails at i = 2, pos moves by 2, and the next call reads 41 as "A".
    if (pos + i >= text.size() || byte(i) < low || byte(i) > high) {
      pos += i;
      return REPLACEMENT_CHARACTER;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  pos += length;
  return code;
}

void AppendUtf8(std::string& out, char32_t codepoint) {
  if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) codepoint = REPLACEMENT_CHARACTER;
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

}  // namespace hotlaunch::base
