#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::base {

/// Lower-case hexadecimal text of bytes, two digits a byte.
std::string ToHex(std::string_view bytes);
std::string ToHex(const std::uint8_t* bytes, std::size_t size);

/// Bytes from an even number of hexadecimal digits of either case and nothing else; a failure for
/// anything else (odd length, a sign, white space).
[[nodiscard]] Result<std::string> FromHex(std::string_view hex);

/// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char digit);

}  // namespace hotlaunch::base
