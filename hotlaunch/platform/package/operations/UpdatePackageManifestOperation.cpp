#include <hotlaunch/platform/package/operations/UpdatePackageManifestOperation.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/operations/detail/CachedManifest.h>
#include <hotlaunch/platform/package/operations/detail/ManifestDownload.h>
#include <hotlaunch/platform/package/operations/detail/OnDisk.h>
#include <hotlaunch/platform/package/operations/detail/PublicationAudience.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

using detail::DownloadedManifest;

namespace {

/// A manifest that may become the active one, and whether it was taken without a signature check.
struct FoundManifest {
  std::shared_ptr<const PackageManifest> manifest;  // none: no local copy holds the version
  bool unsignedAccepted = false;
};
/// The version record accepted for this version by the version request, if any.
std::optional<VersionRecord> RecordOf(const PackageState& package, const std::string& version) {
  if (package.acceptedRecord && package.acceptedRecord->packageVersion == version) return package.acceptedRecord;
  return std::nullopt;
}

/// Find local: the built-in copy when it is the version; else the copy the cache stored, read on
/// a worker and checked on two. A stored copy that fails its checks is logged and left for the
/// download to replace; none when no local copy holds the version.
tasks::Task<FoundManifest> FindLocalManifest(std::shared_ptr<PackageState> package, std::string version) {
  FoundManifest found;
  if (package->builtinManifest && package->builtinManifest->packageVersion == version) {
    found.manifest = package->builtinManifest;
    co_return found;
  }
  if (!package->cache) co_return found;
  const std::string name = package->name;
  tasks::Task<detail::CachedManifest> reading =
      detail::CachedManifest::Read(package->cache->ManifestFolder(), name, version);
  const detail::CachedManifest stored = co_await reading;
  CheckedManifest checked = base::Error{""};  // with an empty text: no stored copy to check
  if (stored.bytes) {
    tasks::Task<CheckedManifest> checking =
        CheckManifestBytesOnWorkers(stored.bytes, stored.signature, name, version, package->publisherKey, stored.path);
    checked = co_await checking;
  } else if (stored.exists) {
    checked = stored.read.Failure();
  }
  if (checked) {
    found.manifest = checked->manifest;
    found.unsignedAccepted = checked->unsignedAccepted;
  } else if (!checked.ErrorText().empty()) {
    engine::Log::Warning("Package " + name + ": downloading the manifest again: " + checked.ErrorText());
  }
  co_return found;
}

/// Verify: the downloaded bytes checked as every manifest is (signature, entries, package and
/// version), on workers; a checksum line hashed while the bytes arrived is not hashed again.
tasks::Task<base::Result<FoundManifest>> VerifyManifest(std::shared_ptr<PackageState> package, std::string version,
                                                        DownloadedManifest downloaded) {
  tasks::Task<CheckedManifest> checking = CheckManifestBytesOnWorkers(
      downloaded.bytes, downloaded.signature, package->name, version, package->publisherKey,
      PackageLayout::ManifestFileName(package->name, version) + " from the server", downloaded.cover);
  CheckedManifest checked = co_await checking;
  if (!checked) co_return std::move(checked).Failure();
  co_return FoundManifest{std::move(checked->manifest), checked->unsignedAccepted};
}

/// A manifest that may become the active one, and what was downloaded for it (none when a local
/// copy holds the version).
struct Candidate {
  FoundManifest found;
  std::optional<DownloadedManifest> downloaded;
};

/// Find local, else download and verify.
tasks::Task<base::Result<Candidate>> FindOrDownload(std::shared_ptr<PackageState> package, std::string version,
                                                    std::optional<VersionRecord> record, int timeoutSeconds) {
  Candidate candidate;
  tasks::Task<FoundManifest> finding = FindLocalManifest(package, version);
  candidate.found = co_await finding;
  if (candidate.found.manifest) co_return candidate;
  tasks::Task<base::Result<DownloadedManifest>> downloading =
      detail::DownloadManifest(package, version, record, timeoutSeconds);
  base::Result<DownloadedManifest> fetched = co_await downloading;
  if (!fetched) co_return base::Error{fetched.ErrorText()};
  tasks::Task<base::Result<FoundManifest>> verifying = VerifyManifest(package, version, *fetched);
  base::Result<FoundManifest> verified = co_await verifying;
  if (!verified) {
    tasks::Task<> discarding = detail::DiscardDownload(package->cache, fetched->part);
    co_await discarding;
    co_return base::Error{verified.ErrorText()};
  }
  candidate.found = std::move(*verified);
  candidate.downloaded = std::move(*fetched);
  co_return candidate;
}

/// Whether a manifest may replace the active one. What the server publishes must be for the scope
/// this client asked for, agree with its signed version record, and rise above the floor (the
/// built-in copy only the last): anything else is a replay or a publisher's mistake.
[[nodiscard]] base::Status JudgePublication(const PackageState& package, const PackageManifest& found,
                                            const std::optional<VersionRecord>& record, const std::string& version) {
  const std::string refused = "cannot update the manifest of package " + package.name + ": ";
  if (&found != package.builtinManifest.get()) {
    PublicationAudience audience = detail::AudienceOf(package, detail::NowSeconds());
    // The rise is judged below, for the built-in copy too.
    audience.sequenceRule = [](const std::string&, std::uint64_t, std::optional<std::int64_t>) {
      return base::Status();
    };
    const std::vector<PublicationProblem> problems =
        CheckManifestRules(found, {}, record ? &*record : nullptr, audience, version);
    if (!problems.empty()) return base::Error{refused + problems.front().text};
  }
  if (&found != package.builtinManifest.get()) {
    if (const base::Status current = CheckSequenceNotFromTheFuture(found.sequence, detail::NowSeconds()); !current) {
      return base::Error{refused + "manifest " + version + " is refused: " + current.ErrorText()};
    }
  }
  const base::Status rises = package.SequenceRefusal(
      version, found.sequence, record ? std::optional<std::int64_t>(record->issued) : std::nullopt);
  if (!rises) return base::Error{refused + rises.ErrorText()};
  return {};
}

/// Store: puts what was downloaded in place (the manifest, its verified download renamed or its
/// bytes written; then the signature), the raised floors and the active version, in that order,
/// each atomically: a crash between two leaves the previous version active. Nothing to do without
/// a cache.
tasks::Task<base::Status> StoreManifest(std::shared_ptr<PackageState> package, std::string version,
                                        std::optional<DownloadedManifest> downloaded, TrustFloors floors) {
  const std::shared_ptr<CacheStore> cache = package->cache;
  if (!cache) co_return base::Status();
  auto status = std::make_shared<base::Status>();
  const fs::path folder = cache->ManifestFolder();
  const fs::path activePath = cache->ActiveVersionPath();
  const fs::path root = cache->Root();
  const bool floorsRise = !(floors == package->floors);
  tasks::Task<> storing = detail::OnDisk(
      cache, [cache, status, folder, activePath, root, floors, floorsRise, downloaded, name = package->name, version] {
        // A named crash point stands for a failed write.
        auto injected = [](std::string_view step) { return base::Error::FromSystem(step, EIO); };
        base::Status& done = *status;
        if (downloaded) {
          const fs::path manifestPath = folder / PackageLayout::ManifestFileName(name, version);
          done = downloaded->part ? detail::MoveDownloadIntoPlace(*cache, *downloaded->part, manifestPath)
                                  : base::files::WriteAtomically(manifestPath, *downloaded->bytes);
          if (done && HOTLAUNCH_CRASH_POINT("activation.after-manifest")) done = injected("cannot write the manifest");
          if (done && downloaded->signature) {
            done = base::files::WriteAtomically(folder / PackageLayout::SignatureFileName(name, version),
                                                *downloaded->signature);
            if (done && HOTLAUNCH_CRASH_POINT("activation.after-signature"))
              done = injected("cannot write the signature");
          }
        }
        if (done && floorsRise) done = floors.Store(root);
        if (done) done = base::files::WriteAtomically(activePath, version + "\n");
        if (done) (void)HOTLAUNCH_CRASH_POINT("activation.after-version");
      });
  co_await storing;
  if (!*status) {
    co_return std::move(*status).Failure().Context("cannot store the manifest of package " + package->name + " " +
                                                   version);
  }
  co_return base::Status();
}

/// Activate: the manifest is the package's from now on, with the floors it raised.
void ActivateManifest(PackageState& package, FoundManifest found, TrustFloors floors) {
  if (found.unsignedAccepted) package.WarnUnsignedOnce();
  package.floors = std::move(floors);
  package.activeManifest = std::move(found.manifest);
}

}  // namespace

void UpdatePackageManifestOperation::OnStart() {
  Run(std::static_pointer_cast<UpdatePackageManifestOperation>(shared_from_this())).Forget();
}

tasks::Task<> UpdatePackageManifestOperation::Run(std::shared_ptr<UpdatePackageManifestOperation> self) {
  std::shared_ptr<PackageState> package = self->package_;
  const std::string name = package->name;
  const std::string version = self->version_;
  if (package->initializeStatus != EOperationStatus::Succeed) {
    self->Fail("package " + name + " is not initialized");
    co_return;
  }
  if (auto checked = CheckPackageVersion(version); !checked) {
    self->Fail("cannot update the manifest of package " + name + ": " + checked.ErrorText());
    co_return;
  }
  if (package->playMode == EPlayMode::EditorSimulateMode) {
    self->Succeed();
    co_return;
  }
  if (package->playMode == EPlayMode::OfflinePlayMode) {
    if (package->builtinManifest->packageVersion != version) {
      self->Fail("offline package " + name + " has version " + package->builtinManifest->packageVersion + ", not " +
                 version);
      co_return;
    }
    self->Succeed();
    co_return;
  }
  if (package->activeManifest && package->activeManifest->packageVersion == version) {
    tasks::Task<> repairing = DropDamagedLaunchFiles(package);
    co_await repairing;
    self->Succeed();
    co_return;
  }

  const std::optional<VersionRecord> record = RecordOf(*package, version);
  tasks::Task<base::Result<Candidate>> finding = FindOrDownload(package, version, record, self->timeoutSeconds_);
  base::Result<Candidate> candidate = co_await finding;
  if (!candidate) {
    self->Fail(candidate.ErrorText());
    co_return;
  }
  FoundManifest found = std::move(candidate->found);
  std::optional<DownloadedManifest> downloaded = std::move(candidate->downloaded);
  if (const base::Status judged = JudgePublication(*package, *found.manifest, record, version); !judged) {
    tasks::Task<> discarding = detail::DiscardDownload(package->cache, downloaded ? downloaded->part : std::nullopt);
    co_await discarding;
    self->Fail(judged.ErrorText());
    co_return;
  }

  // Stored and remembered before the manifest counts as active. An unsigned manifest proves
  // nothing about the publisher's series: it never raises the floor.
  TrustFloors floors = package->floors;
  if (!found.unsignedAccepted) floors.Raise(package->trustScope, found.manifest->sequence, 0, version);
  tasks::Task<base::Status> storing = StoreManifest(package, version, std::move(downloaded), floors);
  if (const base::Status stored = co_await storing; !stored) {
    self->Fail(stored.ErrorText());
    co_return;
  }
  ActivateManifest(*package, std::move(found), std::move(floors));
  tasks::Task<> repairing = DropDamagedLaunchFiles(package);
  co_await repairing;
  self->Succeed();
}

tasks::Task<> UpdatePackageManifestOperation::DropDamagedLaunchFiles(std::shared_ptr<PackageState> package) {
  std::shared_ptr<CacheStore> cache = package->cache;
  std::shared_ptr<const PackageManifest> manifest = package->activeManifest;
  if (!cache || !manifest || package->launchFiles.empty()) co_return;
  struct Check {
    std::string location;
    ManifestFile file;
    fs::path path;
    bool damaged = false;
    std::string why;
  };
  auto checks = std::make_shared<std::vector<Check>>();
  for (const std::string& location : package->launchFiles) {
    const ManifestAsset* asset = manifest->FindAsset(location);
    if (asset == nullptr) continue;
    const ManifestFile& file = manifest->FileOf(*asset);
    if (!cache->Contains(file.fileName, file.size)) continue;
    checks->push_back({location, file, cache->FilePath(file.fileName)});
  }
  if (checks->empty()) co_return;
  tasks::Task<int> hashing = tasks::WorkerPool::Current().Run<int>(std::function<int()>([checks] {
    for (Check& check : *checks) {
      auto digest = base::HashFile(check.path, nullptr, static_cast<std::uint64_t>(check.file.size));
      if (!digest) {
        check.damaged = true;
        check.why = "cannot be read";
      } else if (static_cast<std::int64_t>(digest->size) != check.file.size || digest->sha256 != check.file.sha256) {
        check.damaged = true;
        check.why = "does not match its size and SHA-256";
      }
    }
    return 0;
  }));
  co_await hashing;
  std::vector<std::string> dropped;
  for (const Check& check : *checks) {
    if (!check.damaged) continue;
    engine::Log::Warning("Package " + package->name + ": the cached file of asset " + check.location + " " + check.why +
                         "; dropped and downloaded again");
    dropped.push_back(check.file.fileName);
  }
  if (dropped.empty()) co_return;
  tasks::CompletionSource<> done;
  cache->Drop(std::move(dropped), [done](const base::Status& rewritten) mutable {
    if (!rewritten) engine::Log::Warning("cannot rewrite the cache record: " + rewritten.ErrorText());
    done.SetResult();
  });
  tasks::Task<> dropping = done.GetTask();
  co_await dropping;
}

}  // namespace hotlaunch::package
