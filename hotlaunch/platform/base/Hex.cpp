/*
 * Converts between bytes and hexadecimal text through a digit table one way and HexDigitValue the
 * other.
 */
#include <hotlaunch/platform/base/Hex.h>

namespace hotlaunch::base {

namespace {
constexpr char DIGITS[] = "0123456789abcdef";
}

std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0xaf gives index 10, then 15, so "af".
    hex[2 * i] = DIGITS[bytes[i] >> 4];
    hex[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  return hex;
}

std::string ToHex(std::string_view bytes) {
  // Read as signed, a byte such as 0xff would shift to a negative table index.
  return ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

Result<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Error{"an odd number of hexadecimal digits (" + std::to_string(hex.size()) + ")"};
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      // Names the first bad character: "0g" reports position 1.
      return Error{"a character that is no hexadecimal digit at position " +
                   std::to_string(high < 0 ? 2 * i : 2 * i + 1)};
    }
    // "3F" gives 3 and 15, so 48 | 15 = 63.
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

}  // namespace hotlaunch::base
