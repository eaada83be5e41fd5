/*
 * Finds a version to fall back to when one is marked bad. At most two candidates are tried in
 * order, the last good version and then the built-in one, and the first that activates wins. The
 * launch journal is only read: it filters out bad candidates, supplies the failure count and tells
 * whether this launch is the one leaving the bad version.
 */
#include <hotlaunch/patch/VersionRollback.h>

#include <fmt/format.h>
#include <vector>

#include <hotlaunch/engine/Log.h>
#include <hotlaunch/package/ActivateStoredVersionOperation.h>
#include <hotlaunch/package/PackageManifest.h>
#include <hotlaunch/package/ResourcePackage.h>
#include <hotlaunch/shell/LaunchReporter.h>

namespace hotlaunch {

tasks::Task<base::Result<std::string>> VersionRollback::Run(std::shared_ptr<package::ResourcePackage> package,
                                                            std::shared_ptr<const package::LaunchJournal> journal,
                                                            std::string badVersion) {
  const package::LaunchJournal::VersionRecord* record = journal->Find(badVersion);
  // A version without a record counts as 0 failures. The number only goes into messages and the
  // report; it does not influence the choice.
  const int failures = record != nullptr ? record->failures : 0;
  // The launch that leaves the bad version is the one after its last try; whatever the active
  // version says (a launch killed after switching back has already written it), that launch
  // reports the rollback.
  const bool leaving = journal->LastTried() != nullptr && journal->LastTried()->version == badVersion;

  std::vector<std::string> candidates;
  if (!journal->LastGood().empty() && !journal->IsBad(journal->LastGood())) candidates.push_back(journal->LastGood());
  if (auto builtin = package->BuiltinManifest()) {
    const std::string& version = builtin->packageVersion;
    // If the last good version and the built-in one are both 1.2.0, the list holds 1.2.0 once, so
    // a failed activation is not repeated.
    if (!journal->IsBad(version) && (candidates.empty() || candidates.front() != version)) candidates.push_back(version);
  }
  // Still empty after the loop means that no activation succeeded, either because there was no
  // candidate or because each one failed.
  std::string active;
  for (const std::string& candidate : candidates) {
    auto activation = package::ActivateStoredVersionOperation::Start(package, candidate);
    co_await tasks::WaitFor(*activation);
    if (activation->Status() == package::EOperationStatus::Succeed) {
      active = candidate;
      break;
    }
    engine::Log::Warning("[Rollback] cannot go back to version " + candidate + ": " + activation->Error());
  }
  if (active.empty()) {
    co_return base::Error{fmt::format(
        "version {} failed {} launches in a row on this device, and no version that worked is left to go back to",
        badVersion, failures)};
  }
  // With 1.5 bad and 1.4 tried last, an earlier launch has already left 1.5. The activation above
  // is still needed, but this launch only logs and returns without a second report.
  if (!leaving) {
    engine::Log::Info(fmt::format("[Rollback] version {} is marked bad on this device; staying on version {}",
                                  badVersion, active));
    co_return active;
  }
  engine::Log::Warning(fmt::format("[Rollback] version {} failed {} launches in a row; back to version {}", badVersion,
                                   failures, active));
  LaunchReporter::Report("client_rollback", json::OrderedStringMap{
                                                {"rollback_bad_version", badVersion},
                                                {"rollback_active_version", active},
                                                {"rollback_failed_attempts", std::to_string(failures)},
                                            });
  co_return active;
}

}  // namespace hotlaunch
