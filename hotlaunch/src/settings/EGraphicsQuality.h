#pragma once

#include <cstdint>
#include <string>

namespace hotlaunch {

/// Graphics tiers, lowest first. 0 is no tier: in the preference store it means none is stored.
enum class EGraphicsQuality : std::int32_t {
  Low = 1,
  Medium = 2,
  High = 3,
  Top = 4,
};

/// The tier's name ("Low", "Medium", "High", "Top"), or its number for any other value.
std::string ToString(EGraphicsQuality quality);

}  // namespace hotlaunch
