#pragma once

#include <cstddef>
#include <string>

namespace hotlaunch::testing_support {

/// The process's peak resident memory in bytes since the last reset (VmHWM of /proc/self/status).
std::size_t PeakResidentBytes();
/// The process's resident memory now (VmRSS).
std::size_t ResidentBytes();
/// Starts a new peak from the resident size of now; false when the kernel does not offer it.
bool ResetPeakResident();
/// Prints "[ peak memory ] <what>: N MiB resident at the peak (M MiB above the start)" for the
/// test logs and returns the peak; call ResetPeakResident before the work.
std::size_t PrintPeakResident(const std::string& what, std::size_t residentAtStart);

}  // namespace hotlaunch::testing_support
