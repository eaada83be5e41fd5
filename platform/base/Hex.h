#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hotlaunch::base {

/// Lower-case hexadecimal text of bytes, two digits a byte.
std::string ToHex(std::string_view bytes);
std::string ToHex(const std::uint8_t* bytes, std::size_t size);

/// Bytes from an even number of hexadecimal digits of either case and nothing else; none for
/// anything else (odd length, a sign, white space).
[[nodiscard]] std::optional<std::string> FromHex(std::string_view hex);

/// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char digit);

}  // namespace hotlaunch::base
