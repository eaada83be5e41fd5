/*
 * Turns durations and byte counts into the short text that verbs print.
 */
#include "tools/CommandLine.h"

#include <fmt/format.h>

#include <iterator>

using namespace hotlaunch;

namespace hotlaunch::cli {

std::string Seconds(double seconds) { return fmt::format("{} s", seconds); }

std::string Bytes(long long bytes) {
  constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024 && bytes > -1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The bound on unit keeps the index inside UNITS, so larger counts stay in TiB; 1536 stops at
  // 1.50 KiB.
  for (value /= 1024; (value >= 1024 || value <= -1024) && unit + 1 < std::size(UNITS); value /= 1024) ++unit;
  return fmt::format("{:.2f} {}", value, UNITS[unit]);
}

}  // namespace hotlaunch::cli
