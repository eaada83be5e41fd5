#pragma once

#include <string>

namespace hotlaunch::package {

/// What a client decided about a staged rollout the server offered: the new version, the one it
/// replaces, the share of installs it goes to, this install's bucket, and whether this install
/// takes it. An install takes it when its bucket is below the share, or when it has the new version
/// already (widening or halting never takes a version away).
struct RolloutDecision {
  std::string version;
  std::string replaces;
  int share = 0;   // percent, 0 to 100
  int bucket = 0;  // 0 to 99: this install's place among all, for this version
  bool taken = false;
  bool hadIt = false;  // taken because this install has the new version, or one past the replaced, already
};

}  // namespace hotlaunch::package
