#include "app/CommandLine.h"

#include <fmt/format.h>

#include "src/ui/UIPatch.h"

namespace cli {

std::string Seconds(double seconds) { return fmt::format("{} s", seconds); }

std::string Bytes(long long bytes) { return hotlaunch::UIPatch::GetDisplaySize(bytes); }

}  // namespace cli
