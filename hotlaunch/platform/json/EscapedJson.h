#pragma once

#include <string>
#include <string_view>

#include <hotlaunch/platform/json/OrderedStringMap.h>

namespace hotlaunch::json {

/// Appends text as a JSON string in the escaped form the native app shell expects: the text is
/// taken as UTF-8 and written one UTF-16 code unit at a time; '"' and '\' get a backslash,
/// U+0008, U+0009, U+000A, U+000C and U+000D are written \b \t \n \f \r, the other code units
/// from U+0020 to U+007E (the solidus included) stand as they are, and every other code unit is
/// written \uXXXX with four upper-case hex digits, so that a character outside the Basic
/// Multilingual Plane becomes its two escaped surrogates. A byte sequence that is not valid
/// UTF-8 is written as U+FFFD, one per bad sequence, so the output is always valid JSON.
void AppendEscapedString(std::string& out, std::string_view utf8);

/// The map as one compact JSON object: members in the map's order, no white space at all, a
/// null value written as the bare word null.
std::string ToEscapedJson(const OrderedStringMap& map);
/// As above; a missing map gives the text null.
std::string ToEscapedJson(const OrderedStringMap* map);

}  // namespace hotlaunch::json
