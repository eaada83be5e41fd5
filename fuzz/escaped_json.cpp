// ToEscapedJson on any bytes as keys and values: the output is always valid JSON made of printable
// ASCII only, and reads back as the input with each ill-formed UTF-8 sequence replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/json/EscapedJson.h>
#include <hotlaunch/platform/json/OrderedStringMap.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

namespace {

/// A second, independent reading of UTF-8 (the maximal-subpart rule of the Unicode standard):
/// the text as well-formed UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string Repaired(std::string_view text) {
  static const std::string REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 < 0x80)
      length = 1;
    else if (b0 >= 0xC2 && b0 <= 0xDF)
      length = 2;
    else if (b0 == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC)
      length = 3;
    else if (b0 == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (b0 >= 0xEE && b0 <= 0xEF)
      length = 3;
    else if (b0 == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3)
      length = 4;
    else if (b0 == 0xF4) {
      length = 4;
      high = 0x8F;
    }
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t good = 1;
    while (good < length && i + good < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + good]);
      if (b < (good == 1 ? low : 0x80) || b > (good == 1 ? high : 0xBF)) break;
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      out += REPLACEMENT;
    }
    i += good;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as one escaped string.
  std::string single;
  json::AppendEscapedString(single, input);
  for (char c : single) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  const auto parsed = nlohmann::json::parse(single, nullptr, false);
  FUZZ_CHECK(parsed.is_string());
  FUZZ_CHECK(parsed.get<std::string>() == Repaired(input));

  // The input cut at each 0xFF byte into keys and values (an empty piece after "\xFF\xFE" is a null).
  json::OrderedStringMap map;
  std::size_t start = 0;
  int index = 0;
  std::string key;
  while (start <= input.size()) {
    std::size_t end = input.find('\xFF', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (index % 2 == 0) {
      key = std::string(piece) + "#" + std::to_string(index);  // keys are unique
    } else if (piece == "\xFE") {
      map.Add(key, std::nullopt);
    } else {
      map.Add(key, std::string(piece));
    }
    ++index;
    start = end + 1;
  }
  if (index % 2 == 1) map.Add(key, std::string());
  const std::string text = json::ToEscapedJson(map);
  for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  const auto object = nlohmann::ordered_json::parse(text, nullptr, false);
  FUZZ_CHECK(object.is_object());
  auto member = object.begin();
  for (const auto& [entryKey, value] : map) {
    FUZZ_CHECK(member != object.end());
    FUZZ_CHECK(member.key() == Repaired(entryKey));
    if (value) {
      FUZZ_CHECK(member.value().is_string() && member.value().get<std::string>() == Repaired(*value));
    } else {
      FUZZ_CHECK(member.value().is_null());
    }
    ++member;
  }
  FUZZ_CHECK(object.size() == map.Size());
  FUZZ_CHECK(json::ToEscapedJson(nullptr) == "null");
  return 0;
}
