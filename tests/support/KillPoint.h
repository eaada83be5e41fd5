#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

namespace hotlaunch::testing_support {

/// The names in a folder now; a file renamed or removed meanwhile is simply not listed.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

/// Whether a child has ended (a zombie not yet reaped counts as ended).
bool HasExited(pid_t pid);

/// How a wait for the moment to kill a child ended.
enum class KillPoint { Reached, ChildEnded, HangGuardPassed };

/// Waits until a child writing into folder has made steps names the folder never held while it
/// was watched (a temporary file, or one renamed into place): a moment to kill it at that falls
/// by its own progress, whatever the machine's speed. Ends early when the child ends, and gives
/// up (HangGuardPassed) when neither happens within the hang guard.
KillPoint WaitForNewNames(pid_t child, const std::filesystem::path& folder, int steps);

}  // namespace hotlaunch::testing_support
