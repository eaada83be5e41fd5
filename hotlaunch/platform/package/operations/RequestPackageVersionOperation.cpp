#include <hotlaunch/platform/package/operations/RequestPackageVersionOperation.h>

#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/OriginControl.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/operations/detail/PublicationAudience.h>
#include <hotlaunch/platform/package/operations/detail/ServerFetch.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

/// Where the version request asks for a remote file: each address stamped with the time when
/// asked to, so that no cache on the way answers.
class RequestAddresses {
 public:
  RequestAddresses(const PackageState& package, bool stamp) : package_(package), stamp_(stamp) {}
  std::vector<std::string> Of(const std::string& fileName) const {
    std::vector<std::string> urls = package_.RemoteUrls(fileName);
    if (stamp_) {
      for (std::string& url : urls) url = detail::WithTimeTicks(std::move(url));
    }
    return urls;
  }

 private:
  const PackageState& package_;
  bool stamp_;
};

/// Whether a verified version record can stand for the current version; the refusal says why not.
[[nodiscard]] base::Status JudgeVersionRecord(const PackageState& package, const VersionRecord& record,
                                              std::int64_t now) {
  const std::vector<PublicationProblem> problems = CheckRecordRules(record, detail::AudienceOf(package, now), "");
  if (!problems.empty()) return base::Error{problems.front().text};
  return {};
}

/// The plain version file, for clients without a publisher key: the version it names.
tasks::Task<base::Result<std::string>> RequestPlainVersion(std::shared_ptr<PackageState> package,
                                                           RequestAddresses addresses, int timeoutSeconds) {
  base::Result<std::string> fetched =
      co_await detail::FetchFirst(addresses.Of(PackageLayout::VersionFileName(package->name)), timeoutSeconds,
                                  PackageLayout::MAX_VERSION_FILE_BYTES);
  if (!fetched) {
    co_return base::Error{"cannot get the version of package " + package->name + ": " + fetched.ErrorText()};
  }
  std::string version(base::Trim(*fetched));
  if (auto checked = CheckPackageVersion(version); !checked) {
    co_return base::Error{"the server's version file of package " + package->name +
                          " is unusable: " + checked.ErrorText()};
  }
  co_return version;
}

/// What the signed way of the version request found.
struct SignedVersion {
  /// What this install decided about a staged rollout the server offers, decided or not.
  std::optional<RolloutDecision> rollout;
  /// The record that stands for the current version and the key that signed it; none when error.
  std::optional<VersionRecord> record;
  std::optional<std::string> signer;
  std::string error;
};

/// The signed record: the key rotations first (they decide which keys the record may be signed
/// by), then the record, then a staged rollout that replaces its version (taken, its own record
/// stands for it), judged by the publication rules.
tasks::Task<SignedVersion> RequestSignedVersion(std::shared_ptr<PackageState> package, RequestAddresses addresses,
                                                int timeoutSeconds) {
  SignedVersion found;
  tasks::Task<base::Status> rotating =
      TakeKeyRotations(package, addresses.Of(KeyRotationsFileName(package->name)), timeoutSeconds);
  if (const base::Status rotated = co_await rotating; !rotated) {
    found.error = "package " + package->name + ": " + rotated.ErrorText();
    co_return found;
  }
  std::string recordName = PackageLayout::VersionRecordFileName(package->name);
  base::Result<std::string> record =
      co_await detail::FetchFirst(addresses.Of(recordName), timeoutSeconds, MAX_VERSION_RECORD_BYTES);
  if (!record) {
    found.error = "cannot get the signed version record " + recordName + " of package " + package->name + ": " +
                  record.ErrorText();
    co_return found;
  }
  std::optional<std::string> signer = package->keys.SignerOfText(*record);
  if (!signer) {
    found.error =
        "the server's " + recordName + " is refused: version record: " + UntrustedSignatureText(*package, *record);
    co_return found;
  }
  base::Result<VersionRecord> parsed = VersionRecord::Parse(*record, *signer);
  if (!parsed) {
    found.error = "the server's " + recordName + " is refused: " + parsed.ErrorText();
    co_return found;
  }
  tasks::Task<RolloutOutcome> consulting = ConsultRollout(package, addresses.Of(RolloutFileName(package->name)),
                                                          timeoutSeconds, parsed->packageVersion, parsed->sequence);
  RolloutOutcome rollout = co_await consulting;
  found.rollout = rollout.decision;
  if (rollout.decision && rollout.decision->taken) {
    parsed = rollout.rollout->record;
    signer = package->keys.SignerOfText(rollout.rollout->recordText);
    recordName = RolloutFileName(package->name);
  }
  if (const base::Status judged = JudgeVersionRecord(*package, *parsed, detail::NowSeconds()); !judged) {
    found.error = "the server's " + recordName + " is refused: " + judged.ErrorText();
    co_return found;
  }
  found.record = std::move(*parsed);
  found.signer = std::move(signer);
  co_return found;
}

/// Takes the accepted record: its issue time raises the scope's floor, kept in the cache (when
/// there is one and the floor rose) before the version counts.
tasks::Task<base::Status> AcceptRecord(std::shared_ptr<PackageState> package, VersionRecord accepted,
                                       std::string signer) {
  const TrustFloors before = package->floors;
  package->floors.Raise(package->trustScope, 0, accepted.issued);
  package->acceptedRecord = accepted;
  package->publisherKey = std::move(signer);
  if (!package->cache || package->floors == before) co_return base::Status();
  auto status = std::make_shared<base::Status>();
  tasks::CompletionSource<> stored;
  const TrustFloors floors = package->floors;
  const fs::path root = package->cache->Root();
  package->cache->RunSerial([status, floors, root] { *status = floors.Store(root); },
                            [stored]() mutable { stored.SetResult(); });
  tasks::Task<> storing = stored.GetTask();
  co_await storing;
  if (!*status) co_return std::move(*status).Failure().Context("cannot store the cache's record of accepted versions");
  co_return base::Status();
}

}  // namespace

void RequestPackageVersionOperation::OnStart() {
  Run(std::static_pointer_cast<RequestPackageVersionOperation>(shared_from_this())).Forget();
}

tasks::Task<> RequestPackageVersionOperation::Run(std::shared_ptr<RequestPackageVersionOperation> self) {
  std::shared_ptr<PackageState> package = self->package_;
  if (package->initializeStatus != EOperationStatus::Succeed) {
    self->Fail("package " + package->name + " is not initialized");
    co_return;
  }
  switch (package->playMode) {
    case EPlayMode::EditorSimulateMode:
      self->packageVersion_ = "Simulate";
      self->Succeed();
      co_return;
    case EPlayMode::OfflinePlayMode:
      self->packageVersion_ = package->builtinManifest->packageVersion;
      self->Succeed();
      co_return;
    default:
      break;
  }
  const RequestAddresses addresses(
      *package, self->appendTimeTicks_ || (package->playMode == EPlayMode::WebPlayMode && !package->webCacheEnabled));
  // With a publisher key, the signed record is the version's only source: it names the version,
  // for this package and scope, not expired, not older than what was accepted before. The plain
  // version file is for clients without a key; a CDN that caches it apart from the record, or a
  // publication killed between the two, can never hold such a client back or mislead it.
  if (package->publisherKey.empty()) {
    tasks::Task<base::Result<std::string>> requesting = RequestPlainVersion(package, addresses, self->timeoutSeconds_);
    base::Result<std::string> version = co_await requesting;
    if (!version) {
      self->Fail(version.ErrorText());
      co_return;
    }
    self->packageVersion_ = std::move(*version);
    self->Succeed();
    co_return;
  }
  tasks::Task<SignedVersion> requesting = RequestSignedVersion(package, addresses, self->timeoutSeconds_);
  SignedVersion signedVersion = co_await requesting;
  self->rollout_ = signedVersion.rollout;
  if (!signedVersion.record) {
    self->Fail(std::move(signedVersion.error));
    co_return;
  }
  tasks::Task<base::Status> accepting = AcceptRecord(package, *signedVersion.record, *signedVersion.signer);
  if (const base::Status accepted = co_await accepting; !accepted) {
    self->Fail(accepted.ErrorText());
    co_return;
  }
  self->packageVersion_ = signedVersion.record->packageVersion;
  self->Succeed();
}

}  // namespace hotlaunch::package
