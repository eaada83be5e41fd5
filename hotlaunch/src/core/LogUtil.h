#pragma once

#include <string_view>

namespace hotlaunch {

/// The logging facade of the launcher and the game logic: each line goes unchanged to the
/// engine's log at its level, with no prefix and no filter.
class LogUtil {
 public:
  static void Log(std::string_view info);
  static void Warning(std::string_view info);
  static void Error(std::string_view info);
};

}  // namespace hotlaunch
