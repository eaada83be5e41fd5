#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/trust/RolloutDecision.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

/// The steps of a version request that follow what the studio does to its origin beyond
/// publishing: key rotations ("<package>.keys") and staged rollouts ("<package>.rollout"). Both
/// files are optional; a server without them, or one that cannot be reached for them, leaves the
/// client where it was (with the keys it trusts, on the version the version file names).

/// Takes the origin's key rotation statements into the package's key set and, when one was new,
/// keeps the set in the cache before anything signed by a new key is taken. A statement refused
/// (signed by a stranger or a retired key, or naming a retired key) is logged and changes
/// nothing; a failure only when the cache cannot keep what was accepted.
tasks::Task<base::Status> TakeKeyRotations(std::shared_ptr<PackageState> package, std::vector<std::string> urls,
                                           int timeoutSeconds);

/// A staged rollout the server offers, and what this install decided about it.
struct RolloutOutcome {
  std::optional<RolloutRecord> rollout;
  std::optional<RolloutDecision> decision;
};

/// Reads the server's rollout, if any, and decides for this install: a rollout that replaces
/// current (the version the version file names, whose sequence is currentSequence) is taken when
/// the install's bucket is below its share, when the install has its version already, or when the
/// install is past current already (it took an earlier rollout that this one supersedes), since
/// going back is refused. A rollout that does not verify, or replaces another version, is logged
/// and left alone. Logs the decision in one info line.
tasks::Task<RolloutOutcome> ConsultRollout(std::shared_ptr<PackageState> package, std::vector<std::string> urls,
                                           int timeoutSeconds, std::string current, std::uint64_t currentSequence);

/// The text that says which key signed a record that no trusted key verifies: a retired key's
/// signature is named as such, anything else as unknown.
std::string UntrustedSignatureText(const PackageState& package, std::string_view signedText);

}  // namespace hotlaunch::package
