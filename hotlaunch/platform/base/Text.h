#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hotlaunch::base {

/// The text without the ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view Trim(std::string_view text);

/// U+FFFD, which stands in for every ill-formed UTF-8 sequence.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// The code point starting at pos in UTF-8 text, advancing pos past it. An ill-formed sequence (a
/// stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a sequence cut
/// short) yields U+FFFD and advances past the bytes up to where it went wrong, one U+FFFD per
/// maximal ill-formed part, as the Unicode standard recommends. pos must be below text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 form of a code point; U+FFFD for a value that is not a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t codepoint);

}  // namespace hotlaunch::base
