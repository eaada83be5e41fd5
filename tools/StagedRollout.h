#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::tools {

/// Starts or changes a staged rollout of the version whose signed record is recordText, replacing
/// the version in place, to percent of installs: "<package>.rollout" signed with the secret key,
/// and a history line. Returns why it could not.
[[nodiscard]] base::Status WriteRollout(const std::filesystem::path& root, const std::string& packageName,
                                        const std::string& replaces, const std::string& recordText, int percent,
                                        const std::string& secretKeyPem, const std::string& historyLine);

/// A staged rollout made ready before anything changes, written once the new version's files are
/// in place.
struct PlannedRollout {
  std::string text;  // the signed "<package>.rollout"
  std::string historyLine;
};
/// What `publish --rollout` checks and signs before it uploads: the rollout of the pack output's
/// record (signed again, never issued before the origin's record) replacing the version the origin
/// has in place, signed with the secret key file. Fails with the reason (a sentence per problem,
/// one a line).
[[nodiscard]] base::Result<PlannedRollout> PlanRollout(const std::filesystem::path& root,
                                                       const std::string& packageName, const std::string& recordText,
                                                       int percent, const std::string& secretKeyFile);
/// Puts a planned rollout in place and notes it in the history.
[[nodiscard]] base::Status PutRollout(const std::filesystem::path& root, const std::string& packageName,
                                      const PlannedRollout& rollout);

/// What `hotlaunch refresh` adds for a folder with a rollout under way: the new version's record
/// inside it signed again, never issued before the version in place's (just refreshed) record, so
/// that neither expires while the rollout waits. Nothing to do without a rollout; fails with why.
[[nodiscard]] base::Status RefreshRollout(const std::filesystem::path& root, const std::string& packageName,
                                          const std::string& secretKeyPem, std::chrono::seconds lifetime);

}  // namespace hotlaunch::tools
