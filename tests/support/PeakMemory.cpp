/*
 * Reads the process's memory figures from Linux's /proc/self/status and prints the peak for test
 * logs. The peak is the kernel's own high-water mark, so a test resets it and notes the resident
 * size before the work it measures.
 */
#include "tests/support/PeakMemory.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace hotlaunch::testing_support {

namespace {

std::size_t StatusKilobytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon makes the whole key match. "VmHWM:    5120 kB" yields 5120, and a missing key
    // yields 0.
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::size_t kilobytes = 0;
    fields >> kilobytes;
    return kilobytes;
  }
  return 0;
}

}  // namespace

std::size_t PeakResidentBytes() { return StatusKilobytes("VmHWM") * 1024; }
std::size_t ResidentBytes() { return StatusKilobytes("VmRSS") * 1024; }

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

std::size_t PrintPeakResident(const std::string& what, std::size_t residentAtStart) {
  const std::size_t peak = PeakResidentBytes();
  constexpr double MIB = 1024.0 * 1024.0;
  // A peak below the starting size shows as 0, since the unsigned subtraction would wrap.
  std::printf("[ peak memory ] %s: %.1f MiB resident at the peak (%.1f MiB above the start)\n", what.c_str(),
              static_cast<double>(peak) / MIB,
              static_cast<double>(peak > residentAtStart ? peak - residentAtStart : 0) / MIB);
  return peak;
}

}  // namespace hotlaunch::testing_support
