/*
 * Turns a graphics tier into text: the four tiers by name, a value outside them as its number,
 * such as "0".
 */
#include <hotlaunch/src/settings/EGraphicsQuality.h>

namespace hotlaunch {

std::string ToString(EGraphicsQuality quality) {
  switch (quality) {
    case EGraphicsQuality::Low:
      return "Low";
    case EGraphicsQuality::Medium:
      return "Medium";
    case EGraphicsQuality::High:
      return "High";
    case EGraphicsQuality::Top:
      return "Top";
  }
  return std::to_string(static_cast<std::int32_t>(quality));
}

}  // namespace hotlaunch
