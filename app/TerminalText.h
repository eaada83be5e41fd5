#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hotlaunch::host::text {

/// Terminal columns a code point takes: 2 for East Asian wide and fullwidth characters, 0 for
/// control characters and combining marks, 1 otherwise.
int CodepointWidth(char32_t codepoint);

/// Columns a UTF-8 text takes on one line.
int DisplayWidth(std::string_view text);

/// Breaks a UTF-8 text into lines of at most width columns: at line breaks, after spaces where
/// possible, otherwise between any two characters (never inside one). Width below 2 counts as 2.
std::vector<std::string> Wrap(std::string_view text, int width);

/// Appends the text with every control character (tab and line breaks included) replaced by a
/// space, so that it stays on one tab-separated line and cannot steer a terminal.
void AppendOneLine(std::string& out, std::string_view text);

/// A trace line as a person reads it: its tab-separated fields two spaces apart, and a field that
/// is a JSON object (a launch event's values) as "key: value" pairs with its escapes decoded.
/// Control characters become spaces, as in AppendOneLine.
std::string ReadableTrace(std::string_view line);

}  // namespace hotlaunch::host::text
