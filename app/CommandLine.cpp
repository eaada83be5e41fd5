/*
 * Turns raw numbers into display text for options and messages; byte counts share the patch
 * window's formatting.
 */
#include "app/CommandLine.h"

#include <fmt/format.h>

#include <hotlaunch/ui/UIPatch.h>

using namespace hotlaunch;

namespace hotlaunch::cli {

std::string Seconds(double seconds) { return fmt::format("{} s", seconds); }

std::string Bytes(long long bytes) { return hotlaunch::UIPatch::GetDisplaySize(bytes); }

}  // namespace hotlaunch::cli
