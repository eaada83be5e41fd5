#pragma once

#include <string_view>

/// Named crash points of the package manager's write path, for the fault tests. A build with
/// HOTLAUNCH_CRASH_POINTS (the test builds) consults the environment variable
///   HOTLAUNCH_CRASH_AT=<name>[:kill|:fail-once|:fail-always][,<name>[:mode]...]
/// at each point: "kill" (the default) ends the process at once with SIGKILL; "fail-once" makes
/// the step at that point fail the first time it is reached in the process; "fail-always" makes
/// it fail every time. In any other build HOTLAUNCH_CRASH_POINT is the constant false and no
/// code is left of it.
///
/// The points, in the order of the write path:
///   cache.after-write        the downloaded .part files are complete and checked, before renaming
///   cache.after-rename       renamed into place, before their data is synced
///   cache.after-fsync        file data synced, before the folders are
///   cache.after-dir-fsync    folders synced, before the record lists the files
///   cache.after-record       the record's journal lists them and is synced
///   activation.after-manifest   a downloaded manifest is stored, before its signature
///   activation.after-signature  the signature is stored, before the active version changes
///   activation.after-version    the active version is written (kill only)
///   cleanup.after-remove     clean-up removed a file, before the next one
///   cleanup.before-record    clean-up removed its files, before rewriting the record
///   rollback.after-version   a stored version is written as the active one again (kill only)
///   journal.<write>.after-write    the launch journal's temporary file is written and synced
///   journal.<write>.after-rename   renamed over the journal, before its folder is synced
///   journal.<write>.after-sync     the folder is synced (kill only)
/// where <write> names the journal write: "open" (the journal read at the start of a launch and
/// rewritten, an attempt left open by a dead process ended as failed), "attempt" (the launch's
/// attempt recorded), "good" or "failed" (the attempt's verdict), "quit" (written at a clean quit:
/// an attempt ended without a verdict, or writes not yet made).
/// A step that "fails" reports an I/O error (EIO) as if the system call had failed.
namespace hotlaunch::package::crash {

/// Whether this build has crash points.
bool Enabled();
/// The point name was reached: kills the process or returns whether the step must fail.
bool Hit(std::string_view name);
/// Reads the environment again and forgets which fail-once points fired (for tests that set the
/// variable in their own process).
void Reset();

}  // namespace hotlaunch::package::crash

#if defined(HOTLAUNCH_CRASH_POINTS)
#define HOTLAUNCH_CRASH_POINT(name) ::hotlaunch::package::crash::Hit(name)
#else
#define HOTLAUNCH_CRASH_POINT(name) false
#endif
