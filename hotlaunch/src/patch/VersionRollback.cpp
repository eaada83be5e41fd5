#include <hotlaunch/src/patch/VersionRollback.h>

#include <fmt/format.h>
#include <vector>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/operations/ActivateStoredVersionOperation.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/shell/LaunchReporter.h>

namespace hotlaunch {

std::string TroubleOutside(const AppMetadata* metadata) {
  if (metadata == nullptr) return {};
  const auto& content = metadata->message;
  if (!content || !content->server_list || content->server_list->empty())
    return "the app metadata lists no game server";
  return {};
}

tasks::Task<base::Result<std::string>> VersionRollback::Run(std::shared_ptr<package::ResourcePackage> package,
                                                            std::shared_ptr<const package::LaunchJournal> journal,
                                                            std::string badVersion) {
  const package::LaunchJournal::VersionRecord* record = journal->Find(badVersion);
  const int failures = record != nullptr ? record->failures : 0;
  // The launch that leaves the bad version is the one after its last try; whatever the active
  // version says (a launch killed after switching back has already written it), that launch
  // reports the rollback.
  const bool leaving = journal->LastTried() != nullptr && journal->LastTried()->version == badVersion;

  // The last good version, only with the manifest this device launched it with: a manifest of that
  // name put in the cache since (an older signed one) is not gone back to. The built-in package
  // ships with the app.
  struct Candidate {
    std::string version;
    std::string manifestDigest;  // hex; empty for the built-in package
  };
  std::vector<Candidate> candidates;
  const std::string& good = journal->LastGood();
  if (!good.empty() && !journal->IsBad(good)) {
    const package::LaunchJournal::VersionRecord* goodRecord = journal->Find(good);
    if (goodRecord != nullptr && !goodRecord->manifestDigest.empty()) {
      candidates.push_back({good, goodRecord->manifestDigest});
    } else {
      engine::Log::Warning("[Rollback] cannot go back to version " + good +
                           ": the launch journal did not record the digest of its manifest");
    }
  }
  if (const std::string version = package->BuiltinVersion(); !version.empty()) {
    if (!journal->IsBad(version) && (candidates.empty() || candidates.front().version != version)) {
      candidates.push_back({version, {}});
    }
  }
  std::string active;
  for (const auto& [candidate, digest] : candidates) {
    auto activation = package->ActivateStoredVersionAsync(candidate, digest);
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
  if (!leaving) {
    engine::Log::Info(
        fmt::format("[Rollback] version {} is marked bad on this device; staying on version {}", badVersion, active));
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
