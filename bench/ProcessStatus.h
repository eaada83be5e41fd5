#pragma once

// The memory figures the kernel keeps for this process, as the benchmarks sample them.

#include <fstream>
#include <string>

namespace bench {

/// kB of a line of /proc/self/status ("VmHWM:", "RssAnon:", "RssFile:"); 0 when it is not there.
inline long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

}  // namespace bench
