#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::host {

/// The publisher keys an app's build configuration trusts: app.json's "publisherKey", one key
/// (64 hex digits) or a list of them (at most MAX_PUBLISHER_KEYS); none when it is absent or
/// empty. A failure names what is wrong; the keys' own form is checked where they are set.
[[nodiscard]] base::Result<std::vector<std::string>> PublisherKeysOf(const nlohmann::json& app);

inline constexpr std::size_t MAX_PUBLISHER_KEYS = 16;

}  // namespace hotlaunch::host
