#pragma once

#include <chrono>
#include <string>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::tools {

/// Declares --expires: how long a signed version record is current, as "7d", "12h", "30m" or
/// "3600s". A malformed lifetime is a usage error.
inline CLI::Option* AddExpiresOption(CLI::App& verb, std::chrono::seconds& lifetime) {
  return verb
      .add_option_function<std::string>(
          "--expires", [&lifetime](const std::string& text) { lifetime = *package::ParseLifetime(text); },
          "how long the signed version record is current, e.g. 7d, 12h (default 7d)")
      ->check(CLI::Validator(
          [](std::string& text) {
            return package::ParseLifetime(text) ? std::string()
                                                : std::string("takes a lifetime such as 7d, 12h, 30m or 3600s");
          },
          ""))
      ->type_name("LIFETIME");
}

}  // namespace hotlaunch::tools
