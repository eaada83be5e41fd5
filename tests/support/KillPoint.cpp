/*
 * Polls a folder and a child's /proc entry, with no sleep between rounds, to catch a moment in the
 * child's own progress.
 */
#include "tests/support/KillPoint.h"

#include <chrono>

#include <hotlaunch/platform/base/Files.h>
#include "tests/support/HangGuard.h"

namespace hotlaunch::testing_support {

namespace fs = std::filesystem;

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

bool HasExited(pid_t pid) {
  auto stat = base::files::ReadAll("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The command name stands in parentheses and may itself hold ')', so the last one counts: in "7
  // (a) b) Z 1" the state letter is two past it.
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

KillPoint WaitForNewNames(pid_t child, const fs::path& folder, int steps) {
  const auto giveUp = std::chrono::steady_clock::now() + HANG_GUARD;
  std::set<std::string> known = NamesIn(folder);
  for (int seen = 0; seen < steps;) {
    if (HasExited(child)) return KillPoint::ChildEnded;
    if (std::chrono::steady_clock::now() >= giveUp) return KillPoint::HangGuardPassed;
    // Only a first insertion counts, so names there at the start, or seen in an earlier round, add
    // nothing.
    for (const std::string& name : NamesIn(folder)) seen += known.insert(name).second ? 1 : 0;
  }
  return KillPoint::Reached;
}

}  // namespace hotlaunch::testing_support
