#include <hotlaunch/platform/package/operations/PackageOperations.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/CacheRetention.h>
#include <hotlaunch/platform/package/operations/OriginControl.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_VERSION_FILE_BYTES = PackageLayout::MAX_VERSION_FILE_BYTES;
constexpr std::size_t MAX_MANIFEST_BYTES = PackageLayout::MAX_MANIFEST_BYTES;
constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = PackageLayout::MAX_SIGNATURE_FILE_BYTES;
/// A manifest's stored form is fetched into memory, up to this (or the bound of the size its
/// version record names): 32 MiB holds the stored form of a manifest of some 600,000 entries. The
/// plain file, streamed through the cache, serves a manifest whose stored form is larger.
constexpr std::size_t MAX_STORED_MANIFEST_BYTES = std::size_t{32} << 20;

/// Loads <folder>/<package>_<version>.manifest (and its .sig), checked under the key of the set
/// that signed it (any key the app ever trusted: the copy was checked when it arrived); signer
/// tells which. Blocking.
CheckedManifest LoadManifestFrom(const fs::path& folder, const std::string& packageName, const std::string& version,
                                 const PublisherKeySet& keys, std::string* signer = nullptr) {
  const fs::path path = folder / PackageLayout::ManifestFileName(packageName, version);
  auto bytes = base::files::ReadAll(path, MAX_MANIFEST_BYTES);
  if (!bytes) return std::move(bytes).Failure();
  auto signature =
      base::files::ReadAll(folder / PackageLayout::SignatureFileName(packageName, version), MAX_SIGNATURE_FILE_BYTES)
          .AsOptional();
  std::string publisherKey;
  if (!keys.Empty()) {
    const auto known = signature ? keys.KnownSignerOf(*bytes, *signature) : std::nullopt;
    publisherKey = known.value_or(keys.Known().front());
  }
  if (signer != nullptr) *signer = publisherKey;
  return CheckManifestBytes(*bytes, signature, packageName, version, publisherKey, path.string());
}

/// The version named by a version file.
[[nodiscard]] base::Result<std::string> ReadVersionFile(const fs::path& path) {
  auto text = base::files::ReadAll(path, MAX_VERSION_FILE_BYTES);
  if (!text) return base::Error{"cannot read " + path.string()};
  std::string version(base::Trim(*text));
  if (auto checked = CheckPackageVersion(version); !checked)
    return base::Error{path.string() + ": " + checked.ErrorText()};
  return version;
}

/// GETs the addresses in order until one answers: its body, or what each address answered.
tasks::Task<base::Result<std::string>> FetchFirst(std::vector<std::string> urls, int timeoutSeconds,
                                                  std::size_t maxBytes) {
  if (urls.empty()) co_return base::Error{"no remote address for this play mode"};
  std::string errors;
  for (const std::string& url : urls) {
    http::GetRequest request(url);
    request.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
    request.maxBodyBytes = maxBytes;
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) co_return std::move(response.body);
    if (!errors.empty()) errors += "; ";
    errors += url + ": " + (response.error.empty() ? "HTTP " + std::to_string(response.responseCode) : response.error);
  }
  co_return base::Error{std::move(errors)};
}

/// The publication rules as this client applies them: its package, scope, floors and clock.
PublicationAudience AudienceOf(const PackageState& package, std::int64_t now) {
  PublicationAudience audience;
  audience.packageName = package.name;
  audience.publisherKey = package.publisherKey;
  audience.scope = package.trustScope;
  audience.scopeSource = "(the scope this client asked for)";
  // Records rank by sequence: an issue time counts only between records of one publication (a
  // record re-signed by `refresh`), where the older one is a replay.
  const TrustFloors::Floor floor = package.FloorInForce();
  audience.issuedNotBefore = floor.issued;
  audience.issuedCountsUpTo = floor.sequence;
  audience.now = now;
  audience.checkExpiry = package.checkRecordExpiry;
  // The active version offered again needs no rise; every other must rise above the floors.
  audience.sequenceRule = [&package](const std::string& version, std::uint64_t sequence,
                                     std::optional<std::int64_t> issued) {
    if (package.activeManifest && package.activeManifest->packageVersion == version) return base::Status();
    return package.SequenceRefusal(version, sequence, issued);
  };
  return audience;
}

/// Whether a verified version record can stand for the current version; the refusal says why not.
[[nodiscard]] base::Status JudgeVersionRecord(const PackageState& package, const VersionRecord& record,
                                              std::int64_t now) {
  const std::vector<PublicationProblem> problems = CheckRecordRules(record, AudienceOf(package, now), "");
  if (!problems.empty()) return base::Error{problems.front().text};
  return {};
}

std::string WithTimeTicks(std::string url) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "t=" + std::to_string(ticks);
  return url;
}

/// What initialisation found on disk, made on a worker.
struct InitOutcome {
  std::string error;
  std::vector<std::string> warnings;
  bool unsignedAccepted = false;
  fs::path builtinRoot;
  std::shared_ptr<const PackageManifest> builtin;
  std::shared_ptr<const PackageManifest> active;
  std::optional<CacheStore::LoadResult> cache;
  std::unordered_map<std::string, fs::path> editorFiles;
  LoadedTrustFloors floors = TrustFloors{};
  // The key set with the rotations the cache kept, and the key that signed the active manifest.
  std::optional<PublisherKeySet> keys;
  std::string keysError;
  std::string activeKey;
  std::string builtinKey;
};

/// Seconds since 1970-01-01 UTC now.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LoadBuiltin(InitOutcome& outcome, const std::string& packageName, const PublisherKeySet& keys, bool required) {
  const fs::path versionPath = outcome.builtinRoot / PackageLayout::VersionFileName(packageName);
  std::error_code ec;
  if (!fs::exists(versionPath, ec)) {
    if (required)
      outcome.error = "built-in package " + packageName + " not found: " + versionPath.string() + " is missing";
    return;
  }
  const base::Result<std::string> version = ReadVersionFile(versionPath);
  if (!version) {
    outcome.error = "built-in package " + packageName + ": " + version.ErrorText();
    return;
  }
  CheckedManifest checked = LoadManifestFrom(outcome.builtinRoot, packageName, *version, keys, &outcome.builtinKey);
  if (!checked) {
    outcome.error = "built-in package " + packageName + ": " + checked.ErrorText();
    return;
  }
  outcome.unsignedAccepted = outcome.unsignedAccepted || checked->unsignedAccepted;
  outcome.builtin = std::move(checked->manifest);
}

void ScanEditorFolder(InitOutcome& outcome, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    outcome.error = "editor package folder " + root.string() + " does not exist";
    return;
  }
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const std::string location = it->path().lexically_relative(root).generic_string();
    if (auto checked = CheckLocation(location); !checked) {
      outcome.warnings.push_back("editor package folder: skipped " + checked.ErrorText());
      continue;
    }
    outcome.editorFiles.emplace(location, it->path());
  }
  if (ec) outcome.error = "cannot list " + root.string() + ": " + ec.message();
}

}  // namespace

// --- initialisation ---

namespace {

/// What a play mode sets up: taken from its parameters on the main thread, with the disk work
/// that fills an InitOutcome on a worker.
struct InitPlan {
  EPlayMode mode = EPlayMode::OfflinePlayMode;
  std::function<void()> work = [] {};
  std::shared_ptr<IRemoteServices> remote;
  std::string webRoot;
  bool webCacheEnabled = true;
  fs::path cacheRoot;
  fs::path editorRoot;
  std::string trustScope;
  /// The parameters cannot be used; nothing is read.
  std::string error;
};

fs::path RootOr(const std::string& root, fs::path fallback) { return root.empty() ? fallback : fs::path(root); }

/// The host mode's disk work: the built-in copy, the cache, the manifest activated last time and
/// the floors. Blocking.
void LoadHost(InitOutcome& outcome, const std::string& name, const PublisherKeySet& appKeys,
              const fs::path& cacheRoot) {
  // The rotations this cache accepted before, replayed from the app's keys.
  auto loadedKeys = PublisherKeySet::Load(cacheRoot, appKeys.AppKeys());
  if (loadedKeys) {
    outcome.keys = std::move(*loadedKeys);
  } else {
    outcome.keysError = loadedKeys.ErrorText();
  }
  const PublisherKeySet& keys = outcome.keys ? *outcome.keys : appKeys;
  LoadBuiltin(outcome, name, keys, false);
  if (!outcome.error.empty()) return;
  auto cache = CacheStore::LoadBlocking(cacheRoot);
  if (!cache) {
    outcome.error = "cache of package " + name + ": " + cache.ErrorText();
    return;
  }
  outcome.cache = std::move(*cache);
  // The manifest activated last time, if it is still there and intact.
  CacheStore store(cacheRoot);
  // A missing or unusable record of the active version means none: the built-in copy is active.
  const std::string version = ReadVersionFile(store.ActiveVersionPath()).ValueOr(std::string());
  if (!version.empty()) {
    if (outcome.builtin && outcome.builtin->packageVersion == version) {
      outcome.active = outcome.builtin;
    } else {
      std::string signer;
      CheckedManifest checked = LoadManifestFrom(store.ManifestFolder(), name, version, keys, &signer);
      if (checked) {
        outcome.activeKey = std::move(signer);
        outcome.active = std::move(checked->manifest);
        outcome.unsignedAccepted = outcome.unsignedAccepted || checked->unsignedAccepted;
      } else {
        outcome.warnings.push_back("Package " + name + ": the cached manifest is not used: " + checked.ErrorText());
      }
    }
  }
  if (!outcome.active) outcome.active = outcome.builtin;
  // An app update brings a built-in package newer than the one its cache holds from before:
  // the newer one is active.
  if (outcome.builtin && outcome.active != outcome.builtin && outcome.active->sequence < outcome.builtin->sequence) {
    outcome.warnings.push_back("Package " + name + ": the cached version " + outcome.active->packageVersion +
                               " (sequence " + std::to_string(outcome.active->sequence) +
                               ") is older than the app's built-in version " + outcome.builtin->packageVersion +
                               " (sequence " + std::to_string(outcome.builtin->sequence) + "), which is used");
    outcome.active = outcome.builtin;
  }
  if (outcome.active == outcome.builtin) outcome.activeKey = outcome.builtinKey;
  outcome.floors = TrustFloors::Load(cacheRoot);
}

// One plan per play mode.

InitPlan PlanFor(const EditorSimulateModeParameters& editor, const std::string&, const PublisherKeySet&,
                 const std::shared_ptr<InitOutcome>& outcome) {
  InitPlan plan;
  plan.mode = EPlayMode::EditorSimulateMode;
  plan.editorRoot = editor.editorFileSystemParameters.rootDirectory;
  plan.work = [outcome, root = plan.editorRoot] { ScanEditorFolder(*outcome, root); };
  return plan;
}

InitPlan PlanFor(const OfflinePlayModeParameters& offline, const std::string& name, const PublisherKeySet& key,
                 const std::shared_ptr<InitOutcome>& outcome) {
  InitPlan plan;
  plan.mode = EPlayMode::OfflinePlayMode;
  outcome->builtinRoot = RootOr(offline.builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
  plan.work = [outcome, name, key] { LoadBuiltin(*outcome, name, key, true); };
  return plan;
}

InitPlan PlanFor(const HostPlayModeParameters& host, const std::string& name, const PublisherKeySet& key,
                 const std::shared_ptr<InitOutcome>& outcome) {
  InitPlan plan;
  plan.mode = EPlayMode::HostPlayMode;
  plan.trustScope = host.trustScope;
  plan.remote = host.cacheFileSystemParameters.remoteServices;
  if (!plan.remote) {
    plan.error = "host play mode needs remote services in the cache file system parameters";
    return plan;
  }
  outcome->builtinRoot = RootOr(host.builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
  plan.cacheRoot = RootOr(host.cacheFileSystemParameters.rootDirectory, PackageLayout::CacheFolder(name));
  plan.work = [outcome, name, key, root = plan.cacheRoot] { LoadHost(*outcome, name, key, root); };
  return plan;
}

InitPlan PlanFor(const WebPlayModeParameters& web, const std::string& name, const PublisherKeySet&,
                 const std::shared_ptr<InitOutcome>&) {
  InitPlan plan;
  plan.mode = EPlayMode::WebPlayMode;
  plan.trustScope = web.trustScope;
  plan.webRoot = web.webServerFileSystemParameters.rootDirectory;
  if (plan.webRoot.empty())
    plan.webRoot = engine::Application::StreamingAssetsPath() + "/" + MANAGER_FOLDER_NAME + "/" + name;
  while (!plan.webRoot.empty() && plan.webRoot.back() == '/') plan.webRoot.pop_back();
  plan.webCacheEnabled = web.webServerFileSystemParameters.webCacheEnabled;
  return plan;
}

}  // namespace

void InitializationOperation::OnStart() {
  Run(std::static_pointer_cast<InitializationOperation>(shared_from_this())).Forget();
}

tasks::Task<> InitializationOperation::Run(std::shared_ptr<InitializationOperation> self) {
  std::shared_ptr<PackageState> package = self->package_;
  if (package->initializeStatus == EOperationStatus::Succeed) {
    self->Fail("package " + package->name + " is already initialized");
    co_return;
  }
  if (package->initializeStatus == EOperationStatus::Processing) {
    self->Fail("package " + package->name + " is already initializing");
    co_return;
  }
  package->initializeStatus = EOperationStatus::Processing;

  const std::string name = package->name;
  auto outcome = std::make_shared<InitOutcome>();
  InitPlan plan = std::visit([&](const auto& parameters) { return PlanFor(parameters, name, package->keys, outcome); },
                             self->parameters_);
  if (!plan.error.empty()) {
    package->initializeStatus = EOperationStatus::Failed;
    self->Fail(plan.error);
    co_return;
  }

  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work = plan.work] {
    work();
    return 0;
  }));
  co_await running;

  for (const std::string& warning : outcome->warnings) engine::Log::Warning(warning);
  if (!plan.trustScope.empty() && outcome->error.empty()) {
    if (auto checked = CheckScope(plan.trustScope); !checked)
      outcome->error = "package " + name + ": " + checked.ErrorText();
  }
  if (!outcome->error.empty()) {
    package->initializeStatus = EOperationStatus::Failed;
    self->Fail(outcome->error);
    co_return;
  }
  package->playMode = plan.mode;
  package->builtinRoot = outcome->builtinRoot;
  package->builtinManifest = outcome->builtin;
  package->remote = plan.remote;
  package->webRoot = plan.webRoot;
  package->webCacheEnabled = plan.webCacheEnabled;
  package->editorRoot = plan.editorRoot;
  package->editorFiles = std::move(outcome->editorFiles);
  package->trustScope = plan.trustScope;
  package->floors = outcome->floors.ValueOr(TrustFloors{});
  package->floorsError = outcome->floors.ErrorText();
  if (outcome->keys) package->keys = std::move(*outcome->keys);
  if (!outcome->keysError.empty() && package->floorsError.empty()) package->floorsError = outcome->keysError;
  if (plan.mode != EPlayMode::HostPlayMode) outcome->activeKey = outcome->builtinKey;
  if (!outcome->activeKey.empty()) package->publisherKey = outcome->activeKey;
  if (!package->floorsError.empty()) engine::Log::Warning("Package " + name + ": " + package->floorsError);
  if (outcome->cache) {
    package->cache = std::make_shared<CacheStore>(plan.cacheRoot);
    package->cache->Adopt(std::move(*outcome->cache));
  }
  package->activeManifest = plan.mode == EPlayMode::HostPlayMode ? outcome->active : outcome->builtin;
  if (outcome->unsignedAccepted) package->WarnUnsignedOnce();
  package->initializeStatus = EOperationStatus::Succeed;
  self->Succeed();
}

// --- version ---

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
  const bool stamp =
      self->appendTimeTicks_ || (package->playMode == EPlayMode::WebPlayMode && !package->webCacheEnabled);
  auto urlsOf = [&](const std::string& fileName) {
    std::vector<std::string> urls = package->RemoteUrls(fileName);
    if (stamp) {
      for (std::string& url : urls) url = WithTimeTicks(std::move(url));
    }
    return urls;
  };
  // With a publisher key, the signed record is the version's only source: it names the version,
  // for this package and scope, not expired, not older than what was accepted before. The plain
  // version file is for clients without a key; a CDN that caches it apart from the record, or a
  // publication killed between the two, can never hold such a client back or mislead it.
  if (package->publisherKey.empty()) {
    base::Result<std::string> fetched = co_await FetchFirst(urlsOf(PackageLayout::VersionFileName(package->name)),
                                                            self->timeoutSeconds_, MAX_VERSION_FILE_BYTES);
    if (!fetched) {
      self->Fail("cannot get the version of package " + package->name + ": " + fetched.ErrorText());
      co_return;
    }
    const std::string version(base::Trim(*fetched));
    if (auto checked = CheckPackageVersion(version); !checked) {
      self->Fail("the server's version file of package " + package->name + " is unusable: " + checked.ErrorText());
      co_return;
    }
    self->packageVersion_ = version;
    self->Succeed();
    co_return;
  }
  {
    // The publisher's key rotations first: they decide which keys the record may be signed by.
    tasks::Task<base::Status> rotating =
        TakeKeyRotations(package, urlsOf(KeyRotationsFileName(package->name)), self->timeoutSeconds_);
    if (const base::Status rotated = co_await rotating; !rotated) {
      self->Fail("package " + package->name + ": " + rotated.ErrorText());
      co_return;
    }
    std::string recordName = PackageLayout::VersionRecordFileName(package->name);
    base::Result<std::string> record =
        co_await FetchFirst(urlsOf(recordName), self->timeoutSeconds_, MAX_VERSION_RECORD_BYTES);
    if (!record) {
      self->Fail("cannot get the signed version record " + recordName + " of package " + package->name + ": " +
                 record.ErrorText());
      co_return;
    }
    std::optional<std::string> signer = package->keys.SignerOfText(*record);
    if (!signer) {
      self->Fail("the server's " + recordName +
                 " is refused: version record: " + UntrustedSignatureText(*package, *record));
      co_return;
    }
    base::Result<VersionRecord> parsed = VersionRecord::Parse(*record, *signer);
    if (!parsed) {
      self->Fail("the server's " + recordName + " is refused: " + parsed.ErrorText());
      co_return;
    }
    // A staged rollout of a version that replaces this one: taken, its own record stands for it.
    tasks::Task<RolloutOutcome> consulting =
        ConsultRollout(package, urlsOf(RolloutFileName(package->name)), self->timeoutSeconds_, parsed->packageVersion,
                       parsed->sequence);
    RolloutOutcome rollout = co_await consulting;
    self->rollout_ = rollout.decision;
    if (rollout.decision && rollout.decision->taken) {
      parsed = rollout.rollout->record;
      signer = package->keys.SignerOfText(rollout.rollout->recordText);
      recordName = RolloutFileName(package->name);
    }
    if (const base::Status judged = JudgeVersionRecord(*package, *parsed, NowSeconds()); !judged) {
      self->Fail("the server's " + recordName + " is refused: " + judged.ErrorText());
      co_return;
    }
    const VersionRecord& accepted = *parsed;
    const TrustFloors before = package->floors;
    package->floors.Raise(package->trustScope, 0, accepted.issued);
    package->acceptedRecord = accepted;
    package->publisherKey = *signer;
    if (package->cache && !(package->floors == before)) {
      auto error = std::make_shared<std::optional<std::string>>();
      tasks::CompletionSource<> stored;
      const TrustFloors floors = package->floors;
      const fs::path root = package->cache->Root();
      package->cache->RunSerial([error, floors, root] { *error = base::ErrorOf(floors.Store(root)); },
                                [stored]() mutable { stored.SetResult(); });
      tasks::Task<> storing = stored.GetTask();
      co_await storing;
      if (*error) {
        self->Fail("cannot store the cache's record of accepted versions: " + **error);
        co_return;
      }
    }
    self->packageVersion_ = accepted.packageVersion;
  }
  self->Succeed();
}

// --- manifest ---

namespace {

/// Runs blocking disk work on a worker: in order with the cache's other disk work when there is
/// a cache.
tasks::Task<> OnDisk(std::shared_ptr<CacheStore> cache, std::function<void()> work) {
  if (cache) {
    tasks::CompletionSource<> done;
    cache->RunSerial(std::move(work), [done]() mutable { done.SetResult(); });
    tasks::Task<> waiting = done.GetTask();
    co_await waiting;
    co_return;
  }
  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work = std::move(work)] {
    work();
    return 0;
  }));
  co_await running;
}

/// Cancels a transfer that is still running at the deadline, checked once a frame against the
/// clock (not the game's time); ends once the transfer is done.
tasks::Task<> CancelWhenLate(http::TransferId id, tasks::CompletionSource<http::FileTransferResult> done,
                             std::chrono::steady_clock::time_point deadline, std::shared_ptr<bool> late) {
  while (!done.IsDone()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      *late = true;
      http::Client::Instance().Cancel(id);
      co_return;
    }
    co_await tasks::NextFrame();
  }
}

/// A file transfer as a task that finishes on the main thread; one still running after timeout
/// is stopped and fails as timed out.
tasks::Task<http::FileTransferResult> TransferFile(http::FileTransferRequest request, std::chrono::seconds timeout) {
  tasks::CompletionSource<http::FileTransferResult> done;
  http::FileTransferCallbacks callbacks;
  callbacks.onDone = [done](const http::FileTransferResult& result) mutable { done.SetResult(result); };
  const http::TransferId id = http::Client::Instance().StartFile(std::move(request), std::move(callbacks));
  auto late = std::make_shared<bool>(false);
  CancelWhenLate(id, done, std::chrono::steady_clock::now() + timeout, late).Forget();
  tasks::Task<http::FileTransferResult> waiting = done.GetTask();
  http::FileTransferResult result = co_await waiting;
  if (*late && result.cancelled) {
    result.result = http::ResultKind::ConnectionError;
    result.error = "timed out after " + std::to_string(timeout.count()) + " s";
  }
  co_return result;
}

/// A manifest that may become the active one, and whether it was taken without a signature check.
struct FoundManifest {
  std::shared_ptr<const PackageManifest> manifest;  // none: no local copy holds the version
  bool unsignedAccepted = false;
};

/// What the server gave for a version: the manifest's bytes, which passed the size cap and the
/// hash check while they arrived, and its signature when a publisher key asks for one.
struct DownloadedManifest {
  std::shared_ptr<const std::string> bytes;
  std::optional<std::string> signature;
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
  struct StoredManifest {
    std::string path;
    bool exists = false;
    std::shared_ptr<const std::string> bytes;
    std::optional<std::string> signature;
  };
  auto stored = std::make_shared<StoredManifest>();
  const fs::path folder = package->cache->ManifestFolder();
  const std::string name = package->name;
  tasks::Task<int> reading =
      tasks::WorkerPool::Current().Run<int>(std::function<int()>([stored, folder, name, version] {
        const fs::path path = folder / PackageLayout::ManifestFileName(name, version);
        stored->path = path.string();
        std::error_code ec;
        if (!fs::exists(path, ec)) return 0;
        stored->exists = true;
        if (auto bytes = base::files::ReadAll(path, MAX_MANIFEST_BYTES))
          stored->bytes = std::make_shared<const std::string>(std::move(*bytes));
        stored->signature =
            base::files::ReadAll(folder / PackageLayout::SignatureFileName(name, version), MAX_SIGNATURE_FILE_BYTES)
                .AsOptional();
        return 0;
      }));
  co_await reading;
  CheckedManifest checked = base::Error{""};  // with an empty text: no stored copy to check
  if (stored->bytes) {
    tasks::Task<CheckedManifest> checking = CheckManifestBytesOnWorkers(stored->bytes, stored->signature, name, version,
                                                                        package->publisherKey, stored->path);
    checked = co_await checking;
  } else if (stored->exists) {
    checked = base::Error{"cannot read " + stored->path};
  }
  if (checked) {
    found.manifest = checked->manifest;
    found.unsignedAccepted = checked->unsignedAccepted;
  } else if (!checked.ErrorText().empty()) {
    engine::Log::Warning("Package " + name + ": downloading the manifest again: " + checked.ErrorText());
  }
  co_return found;
}

/// Where a manifest download is written: a file of the cache's manifest folder (made when
/// missing, a link planted there removed), or without a cache a new file of the system's
/// temporary folder. Blocking.
[[nodiscard]] base::Result<fs::path> PrepareManifestDownload(const std::shared_ptr<CacheStore>& cache,
                                                             const std::string& manifestName) {
  if (cache) {
    const fs::path folder = cache->ManifestFolder();
    const fs::path part = folder / (manifestName + ".part");
    // A link planted at the file or at a folder on its way is removed (and reported to the log)
    // first, never written through; then the folder is made anew where a link stood.
    if (const auto removed = base::files::RemovePlantedLink(part); !removed) return base::Error{removed.ErrorText()};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::Error{"cannot create " + folder.string() + ": " + ec.message()};
    return part;
  }
  std::error_code ec;
  std::string path = (fs::temp_directory_path(ec) / (manifestName + ".XXXXXX")).string();
  if (ec) return base::Error{"no temporary folder: " + ec.message()};
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return base::Error{"cannot create " + path + ": " + std::strerror(errno)};
  ::close(fd);
  return fs::path(path);
}

/// The downloaded manifest bytes with their signature, fetched when a publisher key is configured.
tasks::Task<base::Result<DownloadedManifest>> WithSignature(std::shared_ptr<PackageState> package, std::string version,
                                                            std::string bytes, int timeoutSeconds) {
  DownloadedManifest downloaded;
  downloaded.bytes = std::make_shared<const std::string>(std::move(bytes));
  if (!package->publisherKey.empty()) {
    base::Result<std::string> signature =
        co_await FetchFirst(package->RemoteUrls(PackageLayout::SignatureFileName(package->name, version)),
                            timeoutSeconds, MAX_SIGNATURE_FILE_BYTES);
    if (!signature) {
      co_return base::Error{"cannot download the signature of the manifest of package " + package->name + " " +
                            version + ": " + signature.ErrorText()};
    }
    downloaded.signature = std::move(*signature);
  }
  co_return downloaded;
}

/// Download: streams the manifest of version into a temporary file, checking it as it arrives
/// (ManifestBodyCheck): it stops at the signed version record's size (or at the cap without a
/// record) and is refused, unread, when its hash is not the one expected. Only then are its bytes
/// read; the temporary file is removed in every case. The signature follows when a publisher key
/// asks for one. The addresses are tried in order, each within the time-out; bytes refused for
/// what they are end the download at once.
tasks::Task<base::Result<DownloadedManifest>> DownloadManifest(std::shared_ptr<PackageState> package,
                                                               std::string version, std::optional<VersionRecord> record,
                                                               int timeoutSeconds) {
  const std::string& name = package->name;
  const std::string manifestName = PackageLayout::ManifestFileName(name, version);
  const std::string failed = "cannot download the manifest of package " + name + " " + version + ": ";
  const std::vector<std::string> urls = package->RemoteUrls(manifestName);
  if (urls.empty()) co_return base::Error{failed + "no remote address for this play mode"};

  const std::shared_ptr<CacheStore> cache = package->cache;
  const std::uint64_t cap =
      record ? std::min<std::uint64_t>(record->manifestSize, MAX_MANIFEST_BYTES) : std::uint64_t{MAX_MANIFEST_BYTES};

  // The stored form first: the same bytes in a fraction of the transfer, decoded and held to the
  // record exactly as the plain file is. A server without it, or a form that is not those bytes,
  // costs one request; the plain file follows.
  std::optional<std::string> decoded;
  {
    const std::string storedName = StoredManifestFileName(manifestName);
    tasks::Task<base::Result<std::string>> fetchingStored =
        FetchFirst(package->RemoteUrls(storedName), timeoutSeconds,
                   record ? std::min<std::uint64_t>(StoredManifestBound(cap), MAX_STORED_MANIFEST_BYTES)
                          : std::uint64_t{MAX_STORED_MANIFEST_BYTES});
    base::Result<std::string> stored = co_await fetchingStored;
    if (stored) {
      auto frame = std::make_shared<std::string>(std::move(*stored));
      auto bytes = std::make_shared<base::Result<std::string>>(base::Error{});
      tasks::Task<> decoding = OnDisk(cache, [frame, bytes, cap] { *bytes = DecodeStoredManifest(*frame, cap); });
      co_await decoding;
      base::Status judged = *bytes ? base::Status{} : base::Status{base::Error{bytes->ErrorText()}};
      if (judged && record &&
          ((*bytes)->size() != record->manifestSize || base::Sha256::Of(**bytes) != record->manifestSha256)) {
        judged = base::Error{"it is not the manifest the version record names"};
      }
      if (judged) {
        decoded = std::move(**bytes);
      } else {
        engine::Log::Warning("Package " + name + ": the stored form " + storedName + " is refused (" +
                             judged.ErrorText() + "); fetching the manifest itself");
      }
    }
  }
  if (decoded) {
    tasks::Task<base::Result<DownloadedManifest>> signing =
        WithSignature(package, version, std::move(*decoded), timeoutSeconds);
    base::Result<DownloadedManifest> downloaded = co_await signing;
    co_return downloaded;
  }

  auto part = std::make_shared<base::Result<fs::path>>(base::Error{});
  tasks::Task<> preparing =
      OnDisk(cache, [part, cache, manifestName] { *part = PrepareManifestDownload(cache, manifestName); });
  co_await preparing;
  if (!*part) co_return base::Error{failed + part->ErrorText()};
  const fs::path path = **part;

  std::optional<ManifestBodyCheck::Expected> expected;
  if (record) expected = ManifestBodyCheck::Expected{record->manifestSize, record->manifestSha256};
  // The whole answer, as for every request of the update, within the caller's time-out.
  const std::chrono::seconds timeout(std::max(1, timeoutSeconds));
  std::string errors;
  base::Status refusal;
  bool arrived = false;
  for (const std::string& url : urls) {
    auto check = std::make_shared<ManifestBodyCheck>(manifestName + " from the server", cap, expected);
    http::FileTransferRequest request;
    request.url = url;
    request.destination = path;
    request.expectedSize = record && record->manifestSize <= MAX_MANIFEST_BYTES ? record->manifestSize : 0;
    request.connectTimeout = std::min<std::chrono::milliseconds>(request.connectTimeout, timeout);
    request.consumer = check;
    tasks::Task<http::FileTransferResult> transferring = TransferFile(std::move(request), timeout);
    const http::FileTransferResult result = co_await transferring;
    if (result.result == http::ResultKind::Success) {
      arrived = true;
      break;
    }
    if (!check->Verdict()) {
      refusal = check->Verdict();
      break;
    }
    if (!errors.empty()) errors += "; ";
    errors += url + ": " + (result.error.empty() ? "HTTP " + std::to_string(result.responseCode) : result.error);
  }

  // The bytes are read only once they passed; the file goes either way.
  auto bytes = std::make_shared<base::Result<std::string>>(base::Error{});
  tasks::Task<> reading = OnDisk(cache, [bytes, path, arrived] {
    if (arrived) *bytes = base::files::ReadAll(path, MAX_MANIFEST_BYTES);
    std::error_code ec;
    fs::remove(path, ec);
  });
  co_await reading;
  if (!refusal) co_return base::Error{refusal.ErrorText()};
  if (!arrived) co_return base::Error{failed + errors};
  if (!*bytes) co_return base::Error{failed + bytes->ErrorText()};

  tasks::Task<base::Result<DownloadedManifest>> signing =
      WithSignature(package, version, std::move(**bytes), timeoutSeconds);
  base::Result<DownloadedManifest> downloaded = co_await signing;
  co_return downloaded;
}

/// Verify: the downloaded bytes checked as every manifest is (signature, entries, package and
/// version), on two workers.
tasks::Task<base::Result<FoundManifest>> VerifyManifest(std::shared_ptr<PackageState> package, std::string version,
                                                        DownloadedManifest downloaded) {
  tasks::Task<CheckedManifest> checking =
      CheckManifestBytesOnWorkers(downloaded.bytes, downloaded.signature, package->name, version, package->publisherKey,
                                  PackageLayout::ManifestFileName(package->name, version) + " from the server");
  CheckedManifest checked = co_await checking;
  if (!checked) co_return std::move(checked).Failure();
  co_return FoundManifest{std::move(checked->manifest), checked->unsignedAccepted};
}

/// Whether a manifest may replace the active one. What the server publishes must be for the scope
/// this client asked for, agree with its signed version record, and rise above the floor (the
/// built-in copy only the last): anything else is a replay or a publisher's mistake.
[[nodiscard]] base::Status JudgePublication(const PackageState& package, const PackageManifest& found,
                                            const std::optional<VersionRecord>& record, const std::string& version) {
  const std::string refused = "cannot update the manifest of package " + package.name + ": ";
  if (&found != package.builtinManifest.get()) {
    PublicationAudience audience = AudienceOf(package, NowSeconds());
    // The rise is judged below, for the built-in copy too.
    audience.sequenceRule = [](const std::string&, std::uint64_t, std::optional<std::int64_t>) {
      return base::Status();
    };
    const std::vector<PublicationProblem> problems =
        CheckManifestRules(found, {}, record ? &*record : nullptr, audience, version);
    if (!problems.empty()) return base::Error{refused + problems.front().text};
  }
  if (&found != package.builtinManifest.get()) {
    if (const base::Status current = CheckSequenceNotFromTheFuture(found.sequence, NowSeconds()); !current) {
      return base::Error{refused + "manifest " + version + " is refused: " + current.ErrorText()};
    }
  }
  const base::Status rises = package.SequenceRefusal(
      version, found.sequence, record ? std::optional<std::int64_t>(record->issued) : std::nullopt);
  if (!rises) return base::Error{refused + rises.ErrorText()};
  return {};
}

/// Store: writes what was downloaded (manifest, then signature), the raised floors and the active
/// version, in that order, each atomically: a crash between two leaves the previous version
/// active. Nothing to do without a cache.
tasks::Task<base::Status> StoreManifest(std::shared_ptr<PackageState> package, std::string version,
                                        std::optional<DownloadedManifest> downloaded, TrustFloors floors) {
  const std::shared_ptr<CacheStore> cache = package->cache;
  if (!cache) co_return base::Status();
  auto error = std::make_shared<std::optional<std::string>>();
  const fs::path folder = cache->ManifestFolder();
  const fs::path activePath = cache->ActiveVersionPath();
  const fs::path root = cache->Root();
  const bool floorsRise = !(floors == package->floors);
  tasks::Task<> storing =
      OnDisk(cache, [error, folder, activePath, root, floors, floorsRise, downloaded, name = package->name, version] {
        auto injected = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
        if (downloaded) {
          *error = base::ErrorOf(base::files::WriteAtomically(folder / PackageLayout::ManifestFileName(name, version),
                                                              *downloaded->bytes));
          if (!*error && HOTLAUNCH_CRASH_POINT("activation.after-manifest"))
            *error = injected("cannot write the manifest");
          if (!*error && downloaded->signature) {
            *error = base::ErrorOf(base::files::WriteAtomically(
                folder / PackageLayout::SignatureFileName(name, version), *downloaded->signature));
            if (!*error && HOTLAUNCH_CRASH_POINT("activation.after-signature")) {
              *error = injected("cannot write the signature");
            }
          }
        }
        if (!*error && floorsRise) *error = base::ErrorOf(floors.Store(root));
        if (!*error) *error = base::ErrorOf(base::files::WriteAtomically(activePath, version + "\n"));
        if (!*error) (void)HOTLAUNCH_CRASH_POINT("activation.after-version");
      });
  co_await storing;
  if (*error)
    co_return base::Error{"cannot store the manifest of package " + package->name + " " + version + ": " + **error};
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
  tasks::Task<FoundManifest> finding = FindLocalManifest(package, version);
  FoundManifest found = co_await finding;
  std::optional<DownloadedManifest> downloaded;
  if (!found.manifest) {
    tasks::Task<base::Result<DownloadedManifest>> downloading =
        DownloadManifest(package, version, record, self->timeoutSeconds_);
    base::Result<DownloadedManifest> fetched = co_await downloading;
    if (!fetched) {
      self->Fail(fetched.ErrorText());
      co_return;
    }
    tasks::Task<base::Result<FoundManifest>> verifying = VerifyManifest(package, version, *fetched);
    base::Result<FoundManifest> verified = co_await verifying;
    if (!verified) {
      self->Fail(verified.ErrorText());
      co_return;
    }
    found = std::move(*verified);
    downloaded = std::move(*fetched);
  }
  if (const base::Status judged = JudgePublication(*package, *found.manifest, record, version); !judged) {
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

// --- clean-up ---

void ClearCacheFilesOperation::OnStart() {
  std::shared_ptr<PackageState> package = package_;
  if (package->initializeStatus != EOperationStatus::Succeed) {
    Fail("package " + package->name + " is not initialized");
    return;
  }
  if (!package->cache) {
    Succeed();
    return;
  }
  auto keep = std::make_shared<std::unordered_set<std::string>>();
  if (mode_ == EFileClearMode::ClearUnusedBundleFiles) {
    if (!package->activeManifest) {
      Fail("package " + package->name + " has no active manifest");
      return;
    }
    keep->reserve(package->activeManifest->files.size());
    for (const ManifestFile& file : package->activeManifest->files) keep->insert(file.fileName);
  }
  auto self = std::static_pointer_cast<ClearCacheFilesOperation>(shared_from_this());
  auto remove = [self, package, keep] {
    package->cache->RemoveAllExcept(keep, [self](std::size_t removed, const std::string& error) {
      self->removed_ = removed;
      if (!error.empty()) {
        self->Fail(error);
      } else {
        self->Succeed();
      }
    });
  };
  if (mode_ != EFileClearMode::ClearUnusedBundleFiles) {
    remove();
    return;
  }
  // The last version that worked keeps its files too, so that a launch can go back to it.
  auto retained = std::make_shared<RetainedFiles>();
  const fs::path root = package->cache->Root();
  const std::string active = package->activeManifest->packageVersion;
  const std::string builtin = package->builtinManifest ? package->builtinManifest->packageVersion : std::string();
  package->cache->RunSerial([retained, root, name = package->name, active,
                             builtin] { *retained = LastGoodFilesBlocking(root, name, active, builtin); },
                            [self, keep, retained, remove] {
                              if (!retained->error.empty()) {
                                self->Fail(retained->error);
                                return;
                              }
                              if (!retained->warning.empty()) engine::Log::Warning(retained->warning);
                              keep->insert(retained->files.begin(), retained->files.end());
                              remove();
                            });
}

}  // namespace hotlaunch::package
