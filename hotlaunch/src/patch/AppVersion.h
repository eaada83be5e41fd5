#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch {

/// An application version of two to four dot-separated numbers: major, minor, build, revision.
/// Only the exact form is accepted: every part is one or more decimal digits and at most
/// 2147483647, with nothing else anywhere (no sign, no white space, no line break).
struct AppVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  /// -1 when the text has fewer parts.
  std::int32_t build = -1;
  std::int32_t revision = -1;

  /// The version, or none for any text that is not exactly of that form.
  [[nodiscard]] static std::optional<AppVersion> TryParse(std::string_view text);
  /// The version, or for any other text an error (Invalid) whose one line describes the text.
  [[nodiscard]] static base::Result<AppVersion> Parse(std::string_view text);

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

}  // namespace hotlaunch
