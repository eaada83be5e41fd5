#pragma once

#include <string>
#include <string_view>

namespace hotlaunch::host {

/// The patch text key ("Download", "CheckVersion", ...) whose text the status line shows, found in
/// the project's PatchLocalization (the longest text the line starts with, in any language);
/// "text" for a line of no known key, "empty" for an empty line.
std::string StatusKeyOf(std::string_view status);

}  // namespace hotlaunch::host
