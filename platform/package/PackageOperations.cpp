/*
 * Runs the asynchronous steps of a resource package: initialising it, asking for the current
 * version, activating that version's manifest and clearing cached files. Each operation starts in
 * OnStart and ends in Succeed or Fail; the last three refuse a package that is not initialised.
 * Blocking file work goes to the worker pool or through the cache's RunSerial, and the outcome is
 * then copied into the shared ResourcePackage. A signed version record accepted by the version
 * request stays in the package, where the manifest update uses it to limit and compare its
 * download. Both steps can raise the trust floors, which later records are measured against.
 */
#include <hotlaunch/package/PackageOperations.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Result.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/base/Text.h>
#include <hotlaunch/engine/Application.h>
#include <hotlaunch/engine/Log.h>
#include <hotlaunch/http/HttpClient.h>
#include <hotlaunch/package/CacheRetention.h>
#include <hotlaunch/package/CrashPoint.h>
#include <hotlaunch/package/ManifestCheck.h>
#include <hotlaunch/package/PackageLayout.h>
#include <hotlaunch/package/ResourcePackage.h>
#include <hotlaunch/package/TrustFloors.h>
#include <hotlaunch/package/VersionRecord.h>
#include <hotlaunch/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_VERSION_FILE_BYTES = 4096;
// 512 MiB, or 536,870,912 bytes. It is the download limit when no signed record announces the
// manifest's size, and the upper bound when one does.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{512} << 20;
constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = 4096;

/// Loads <folder>/<package>_<version>.manifest (and its .sig). Blocking.
CheckedManifest LoadManifestFrom(const fs::path& folder, const std::string& packageName, const std::string& version,
                                 const std::string& publisherKey) {
  const fs::path path = folder / PackageLayout::ManifestFileName(packageName, version);
  auto bytes = base::files::ReadAll(path);
  if (!bytes) {
    CheckedManifest missing;
    missing.error = "cannot read " + path.string();
    return missing;
  }
  // A signature that cannot be read is passed on as absent instead of failing here;
  // CheckManifestBytes receives it together with the key and decides.
  auto signature = base::files::ReadAll(folder / PackageLayout::SignatureFileName(packageName, version)).AsOptional();
  return CheckManifestBytes(*bytes, signature, packageName, version, publisherKey, path.string());
}

/// The version named by a version file, or an error text.
std::pair<std::string, std::string> ReadVersionFile(const fs::path& path) {
  auto text = base::files::ReadAll(path);
  if (!text) return {{}, "cannot read " + path.string()};
  // Trimming removes the line feed that the activation step writes after the version, which
  // CheckPackageVersion would otherwise refuse.
  const std::string version(base::Trim(*text));
  if (auto checked = CheckPackageVersion(version); !checked) return {{}, path.string() + ": " + checked.ErrorText()};
  return {version, {}};
}

struct FetchResult {
  bool ok = false;
  std::string body;
  std::string error;
};

/// GETs the addresses in order until one answers.
tasks::Task<FetchResult> FetchFirst(std::vector<std::string> urls, int timeoutSeconds, std::size_t maxBytes) {
  FetchResult result;
  // Without this test an empty list would skip the loop and return a failure with no error text.
  if (urls.empty()) {
    result.error = "no remote address for this play mode";
    co_return result;
  }
  // The list is a by-value parameter, so it lives in the coroutine's frame and the reference stays
  // valid across the co_await below.
  for (const std::string& url : urls) {
    http::GetRequest request(url);
    // A timeout of zero or less is raised to one second.
    request.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
    request.maxBodyBytes = maxBytes;
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) {
      result.ok = true;
      result.body = std::move(response.body);
      // Failures of earlier addresses do not matter once one has answered, so their texts are
      // dropped.
      result.error.clear();
      co_return result;
    }
    // Collects one reason per failed address, for example "A: HTTP 404; B: HTTP 503", so that the
    // final error explains all attempts.
    if (!result.error.empty()) result.error += "; ";
    result.error += url + ": " +
                    (response.error.empty() ? "HTTP " + std::to_string(response.responseCode) : response.error);
  }
  co_return result;
}

/// Why a verified version record cannot stand for the version the version file names, or nothing.
std::optional<std::string> JudgeVersionRecord(const ResourcePackage& package, const VersionRecord& record,
                                              const std::string& version, std::int64_t now) {
  // Both the package and the version must agree with the version file, because the two files are
  // fetched separately and may come from different deployments.
  if (record.packageName != package.PackageName() || record.packageVersion != version) {
    return "it is the record of " + record.packageName + " " + record.packageVersion + ", but the version file names " +
           package.PackageName() + " " + version + " (a deployment half copied, or files of two deployments mixed)";
  }
  // A client that asks for a scope takes only that scope; one that asks for none (a web build,
  // whose address names no tag) is bound to none.
  if (!package.TrustScope().empty() && record.scope != package.TrustScope()) {
    return "it was signed for the scope " + (record.scope.empty() ? std::string("(none)") : record.scope) +
           ", not for " + (package.TrustScope().empty() ? std::string("(none)") : package.TrustScope()) +
           ", which this client asked for: a package of another tag or app version, signed by the same key";
  }
  // The moment of expiry itself already counts as expired: with expires at 1000, a record is good
  // at 999 and refused at 1000.
  if (package.ChecksRecordExpiry() && now >= record.expires) {
    return "it expired at " + UtcText(record.expires) + " (issued " + UtcText(record.issued) +
           "): the server serves a record nobody has re-signed since, so what it offers may be stale. The publisher "
           "re-signs it with `hotlaunch refresh`";
  }
  const TrustFloors::Floor floor = package.Floors().Of(package.TrustScope());
  // An equal issue time passes, so the server can keep serving the record that was accepted last.
  // With a floor of 1000, a record issued at 1000 is accepted and one issued at 999 is refused.
  if (record.issued < floor.issued) {
    return "it was issued at " + UtcText(record.issued) + ", before the record accepted already (issued " +
           UtcText(floor.issued) + "): an older signed record replayed";
  }
  const auto active = package.ActiveManifest();
  // The sequence is judged only when the record would lead to a version other than the active one.
  if (!active || active->packageVersion != version) {
    if (auto refusal = package.SequenceRefusal(version, record.sequence, record.issued)) return refusal;
  }
  return std::nullopt;
}

std::string WithTimeTicks(std::string url) {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Keeps an existing query intact: "a?x=1" becomes "a?x=1&t=..." and "a" becomes "a?t=...". The
  // changing number makes each request's address differ, so a cache keyed by address does not
  // answer with an old copy.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "t=" + std::to_string(ticks);
  return url;
}

/// What initialisation found on disk, made on a worker.
struct InitOutcome {
  std::string error;
  std::vector<std::string> warnings;
  // Becomes true as soon as the built-in or the cached manifest was accepted unsigned. The warning
  // is given later, after the worker has finished.
  bool unsignedAccepted = false;
  fs::path builtinRoot;
  // The built-in and the active manifest may be the same object. Initialisation compares the
  // pointers to tell whether the cache supplied a different one.
  std::shared_ptr<const PackageManifest> builtin;
  std::shared_ptr<const PackageManifest> active;
  // Filled in host play mode only. Its presence is what makes initialisation create a CacheStore.
  std::optional<CacheStore::LoadResult> cache;
  std::unordered_map<std::string, fs::path> editorFiles;
  LoadedTrustFloors floors;
};

/// Seconds since 1970-01-01 UTC now.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The version file decides whether a built-in package exists. If it is missing, that is an error
// only when the caller requires one; if it is there, an unreadable version or a refused manifest
// is an error in either case.
void LoadBuiltin(InitOutcome& outcome, const std::string& packageName, const std::string& key, bool required) {
  const fs::path versionPath = outcome.builtinRoot / PackageLayout::VersionFileName(packageName);
  std::error_code ec;
  if (!fs::exists(versionPath, ec)) {
    if (required) outcome.error = "built-in package " + packageName + " not found: " + versionPath.string() + " is missing";
    return;
  }
  auto [version, error] = ReadVersionFile(versionPath);
  if (!error.empty()) {
    outcome.error = "built-in package " + packageName + ": " + error;
    return;
  }
  CheckedManifest checked = LoadManifestFrom(outcome.builtinRoot, packageName, version, key);
  if (!checked.manifest) {
    outcome.error = "built-in package " + packageName + ": " + checked.error;
    return;
  }
  // Combined with the earlier value so that a signed manifest does not clear the mark left by an
  // unsigned one.
  outcome.unsignedAccepted = outcome.unsignedAccepted || checked.unsignedAccepted;
  outcome.builtin = std::move(checked.manifest);
}

void ScanEditorFolder(InitOutcome& outcome, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    outcome.error = "editor package folder " + root.string() + " does not exist";
    return;
  }
  // The loop uses the error_code forms, so a failing step ends it without an exception; ec is
  // examined after the loop.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so an entry whose type cannot be determined is skipped without ending
    // the whole listing.
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    // The path relative to the root, with forward slashes on every platform, serves as the
    // location: root/ui/icon.png becomes "ui/icon.png".
    const std::string location = it->path().lexically_relative(root).generic_string();
    if (auto checked = CheckLocation(location); !checked) {
      outcome.warnings.push_back("editor package folder: skipped " + checked.ErrorText());
      continue;
    }
    outcome.editorFiles.emplace(location, it->path());
  }
  // A listing that broke off is an error even though some files were found, because the missing
  // ones would later look as if they did not exist.
  if (ec) outcome.error = "cannot list " + root.string() + ": " + ec.message();
}

}  // namespace

// --- initialisation ---

void InitializationOperation::OnStart() {
  // Run is given a shared pointer to the operation, which its coroutine frame holds. The operation
  // therefore outlives the caller's reference until the work has ended. shared_from_this requires
  // that it is already owned by a shared_ptr.
  Run(std::static_pointer_cast<InitializationOperation>(shared_from_this())).Forget();
}

// Picks the play mode from the parameters, prepares one blocking job for it, awaits that job on a
// worker and only then fills in the package. Until that point the package changes in its status
// alone, so a failure leaves no partly set fields behind.
tasks::Task<> InitializationOperation::Run(std::shared_ptr<InitializationOperation> self) {
  std::shared_ptr<ResourcePackage> package = self->package_;
  if (package->initializeStatus_ == EOperationStatus::Succeed) {
    self->Fail("package " + package->name_ + " is already initialized");
    co_return;
  }
  // The status is set to Processing below before the first co_await, so a second operation started
  // in the meantime ends here. A failed attempt sets Failed, which neither test stops, so
  // initialisation can be tried again.
  if (package->initializeStatus_ == EOperationStatus::Processing) {
    self->Fail("package " + package->name_ + " is already initializing");
    co_return;
  }
  package->initializeStatus_ = EOperationStatus::Processing;

  // Copies for the worker, which then works without reading the package's own fields.
  const std::string name = package->name_;
  const std::string key = package->publisherKey_;
  // Shared with the job: the worker alone writes to it while running, and the coroutine reads it
  // after awaiting the worker.
  auto outcome = std::make_shared<InitOutcome>();
  std::function<void()> work;
  EPlayMode mode = EPlayMode::OfflinePlayMode;
  std::shared_ptr<IRemoteServices> remote;
  std::string webRoot;
  bool webCacheEnabled = true;
  fs::path cacheRoot;
  fs::path editorRoot;
  std::string trustScope;
  auto rootOr = [](const std::string& root, fs::path fallback) { return root.empty() ? fallback : fs::path(root); };

  if (auto* editor = std::get_if<EditorSimulateModeParameters>(&self->parameters_)) {
    mode = EPlayMode::EditorSimulateMode;
    editorRoot = editor->editorFileSystemParameters.rootDirectory;
    // Editor mode loads no manifest; the files found in the folder are themselves the list of
    // locations.
    work = [outcome, editorRoot] { ScanEditorFolder(*outcome, editorRoot); };
  } else if (auto* offline = std::get_if<OfflinePlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::OfflinePlayMode;
    outcome->builtinRoot = rootOr(offline->builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
    // Offline mode has no other source of content, so here the built-in package is required.
    work = [outcome, name, key] { LoadBuiltin(*outcome, name, key, true); };
  } else if (auto* host = std::get_if<HostPlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::HostPlayMode;
    trustScope = host->trustScope;
    remote = host->cacheFileSystemParameters.remoteServices;
    // Tested before any work is started. The status must leave Processing here, or the package
    // would refuse every later attempt.
    if (!remote) {
      package->initializeStatus_ = EOperationStatus::Failed;
      self->Fail("host play mode needs remote services in the cache file system parameters");
      co_return;
    }
    outcome->builtinRoot = rootOr(host->builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
    cacheRoot = rootOr(host->cacheFileSystemParameters.rootDirectory, PackageLayout::CacheFolder(name));
    work = [outcome, name, key, cacheRoot] {
      // Not required in host mode, since an app may ship without built-in content. A built-in
      // package that is present but damaged still stops initialisation.
      LoadBuiltin(*outcome, name, key, false);
      if (!outcome->error.empty()) return;
      outcome->cache = CacheStore::LoadBlocking(cacheRoot);
      if (!outcome->cache->error.empty()) {
        outcome->error = "cache of package " + name + ": " + outcome->cache->error;
        return;
      }
      // The manifest activated last time, if it is still there and intact.
      CacheStore store(cacheRoot);
      // The error text is not used: without a readable version file, as on a first launch, the
      // built-in manifest becomes active.
      auto [version, error] = ReadVersionFile(store.ActiveVersionPath());
      if (!version.empty()) {
        // Takes over the manifest already loaded, which avoids reading and checking it twice and
        // keeps the pointers equal for the comparison further down.
        if (outcome->builtin && outcome->builtin->packageVersion == version) {
          outcome->active = outcome->builtin;
        } else {
          CheckedManifest checked = LoadManifestFrom(store.ManifestFolder(), name, version, key);
          if (checked.manifest) {
            outcome->active = std::move(checked.manifest);
            outcome->unsignedAccepted = outcome->unsignedAccepted || checked.unsignedAccepted;
          } else {
            // A cached manifest that cannot be used is no reason to fail; the built-in one takes
            // its place, or none if the app ships none.
            outcome->warnings.push_back("Package " + name + ": the cached manifest is not used: " + checked.error);
          }
        }
      }
      if (!outcome->active) outcome->active = outcome->builtin;
      // An app update brings a built-in package newer than the one its cache holds from before:
      // the newer one is active.
      if (outcome->builtin && outcome->active != outcome->builtin &&
          outcome->active->sequence < outcome->builtin->sequence) {
        // With cached sequence 41 and built-in sequence 42 the built-in version is used. Equal
        // sequences keep the cached one.
        outcome->warnings.push_back("Package " + name + ": the cached version " + outcome->active->packageVersion +
                                    " (sequence " + std::to_string(outcome->active->sequence) +
                                    ") is older than the app's built-in version " + outcome->builtin->packageVersion +
                                    " (sequence " + std::to_string(outcome->builtin->sequence) + "), which is used");
        outcome->active = outcome->builtin;
      }
      outcome->floors = TrustFloors::Load(cacheRoot);
    };
  } else if (auto* web = std::get_if<WebPlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::WebPlayMode;
    trustScope = web->trustScope;
    webRoot = web->webServerFileSystemParameters.rootDirectory;
    // The default is joined with '/' as text. Trailing slashes are then cut, so that "/content/"
    // and "/content" give the same root.
    if (webRoot.empty()) webRoot = engine::Application::StreamingAssetsPath() + "/" + MANAGER_FOLDER_NAME + "/" + name;
    while (!webRoot.empty() && webRoot.back() == '/') webRoot.pop_back();
    webCacheEnabled = web->webServerFileSystemParameters.webCacheEnabled;
    // Web mode reads nothing from disk here. The empty job lets it follow the same path as the
    // other modes.
    work = [] {};
  }

  // Whichever mode was chosen, the job runs on a worker, so the thread that started the operation
  // is not blocked by file access.
  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work] {
    work();
    return 0;
  }));
  co_await running;

  // Warnings are logged before the error is examined, so they also appear when initialisation
  // fails.
  for (const std::string& warning : outcome->warnings) engine::Log::Warning(warning);
  // Checks the scope only when nothing has failed before, so an earlier error is not overwritten.
  // An empty scope means that none was asked for.
  if (!trustScope.empty() && outcome->error.empty()) {
    if (auto checked = CheckScope(trustScope); !checked) {
      outcome->error = "package " + name + ": " + checked.ErrorText();
    }
  }
  if (!outcome->error.empty()) {
    package->initializeStatus_ = EOperationStatus::Failed;
    self->Fail(outcome->error);
    co_return;
  }
  package->playMode_ = mode;
  package->builtinRoot_ = outcome->builtinRoot;
  package->builtinManifest_ = outcome->builtin;
  package->remote_ = remote;
  package->webRoot_ = webRoot;
  package->webCacheEnabled_ = webCacheEnabled;
  package->editorRoot_ = editorRoot;
  package->editorFiles_ = std::move(outcome->editorFiles);
  package->trustScope_ = trustScope;
  package->floors_ = outcome->floors.floors.value_or(TrustFloors{});
  package->floorsError_ = outcome->floors.error;
  // A problem with the stored floors does not end initialisation; its text stays in the package
  // besides being logged.
  if (!package->floorsError_.empty()) engine::Log::Warning("Package " + name + ": " + package->floorsError_);
  // The cache object adopts what the worker has already loaded, so the cache folder is not loaded
  // a second time.
  if (outcome->cache) {
    package->cache_ = std::make_shared<CacheStore>(cacheRoot);
    package->cache_->Adopt(std::move(*outcome->cache));
  }
  package->activeManifest_ = mode == EPlayMode::HostPlayMode ? outcome->active : outcome->builtin;
  if (outcome->unsignedAccepted) package->WarnUnsignedOnce();
  package->initializeStatus_ = EOperationStatus::Succeed;
  // Comes after the package's fields and status are set, so whoever is told of the success finds
  // the package ready.
  self->Succeed();
}

// --- version ---

void RequestPackageVersionOperation::OnStart() {
  Run(std::static_pointer_cast<RequestPackageVersionOperation>(shared_from_this())).Forget();
}

// Determines which version is current, without activating it. Editor and offline mode answer from
// what they have; the other modes fetch the version file and, with a publisher key, also the
// signed record that must confirm it.
tasks::Task<> RequestPackageVersionOperation::Run(std::shared_ptr<RequestPackageVersionOperation> self) {
  std::shared_ptr<ResourcePackage> package = self->package_;
  if (package->initializeStatus_ != EOperationStatus::Succeed) {
    self->Fail("package " + package->name_ + " is not initialized");
    co_return;
  }
  switch (package->playMode_) {
    case EPlayMode::EditorSimulateMode:
      self->packageVersion_ = "Simulate";
      self->Succeed();
      co_return;
    case EPlayMode::OfflinePlayMode:
      // The manifest is present without a test, because offline initialisation fails when there is
      // no built-in package.
      self->packageVersion_ = package->builtinManifest_->packageVersion;
      self->Succeed();
      co_return;
    default:
      break;
  }
  // The addresses are stamped when the caller asks for it, and in web mode also when the web cache
  // is turned off.
  const bool stamp = self->appendTimeTicks_ || (package->playMode_ == EPlayMode::WebPlayMode && !package->webCacheEnabled_);
  auto urlsOf = [&](const std::string& fileName) {
    std::vector<std::string> urls = package->RemoteUrls(fileName);
    if (stamp) {
      for (std::string& url : urls) url = WithTimeTicks(std::move(url));
    }
    return urls;
  };
  FetchResult fetched =
      co_await FetchFirst(urlsOf(PackageLayout::VersionFileName(package->name_)), self->timeoutSeconds_, MAX_VERSION_FILE_BYTES);
  if (!fetched.ok) {
    self->Fail("cannot get the version of package " + package->name_ + ": " + fetched.error);
    co_return;
  }
  // The server's text may end in a line break, which is trimmed; what remains must pass the same
  // check as any version, since it becomes part of file names.
  const std::string version(base::Trim(fetched.body));
  if (auto checked = CheckPackageVersion(version); !checked) {
    self->Fail("the server's version file of package " + package->name_ + " is unusable: " + checked.ErrorText());
    co_return;
  }

  // With a publisher key, the version counts only with its signed record: for this package,
  // version and scope, not expired, and not older than what was accepted before.
  if (!package->publisherKey_.empty()) {
    // Fetched with the same stamping as the version file, so that a cached old record is less
    // likely to be paired with a new version.
    const std::string recordName = PackageLayout::VersionRecordFileName(package->name_);
    FetchResult record = co_await FetchFirst(urlsOf(recordName), self->timeoutSeconds_, MAX_VERSION_RECORD_BYTES);
    if (!record.ok) {
      self->Fail("cannot get the signed version record " + recordName + " of package " + package->name_ + ": " +
                 record.error);
      co_return;
    }
    base::Result<VersionRecord> parsed = VersionRecord::Parse(record.body, package->publisherKey_);
    if (!parsed) {
      self->Fail("the server's " + recordName + " is refused: " + parsed.ErrorText());
      co_return;
    }
    if (auto refusal = JudgeVersionRecord(*package, *parsed, version, NowSeconds())) {
      self->Fail("the server's " + recordName + " is refused: " + *refusal);
      co_return;
    }
    const VersionRecord& accepted = *parsed;
    // Remembers the floors from before this record, to tell whether there is anything to write.
    // The sequence is passed as 0 because the version request raises only the issue time.
    const TrustFloors before = package->floors_;
    package->floors_.Raise(package->trustScope_, 0, accepted.issued);
    package->acceptedRecord_ = accepted;
    // Serving the same record again leaves the floors equal, and then no write is needed.
    if (package->cache_ && !(package->floors_ == before)) {
      auto error = std::make_shared<std::optional<std::string>>();
      tasks::CompletionSource<> stored;
      // The job receives copies, since it runs apart from this coroutine and should not read the
      // package's fields.
      const TrustFloors floors = package->floors_;
      const fs::path root = package->cache_->Root();
      package->cache_->RunSerial([error, floors, root] { *error = floors.Store(root); },
                                 [stored]() mutable { stored.SetResult(); });
      tasks::Task<> storing = stored.GetTask();
      co_await storing;
      // The operation fails if the new floor cannot be written, because a restart would otherwise
      // begin from the older one.
      if (*error) {
        self->Fail("cannot store the cache's record of accepted versions: " + **error);
        co_return;
      }
    }
  }
  self->packageVersion_ = version;
  self->Succeed();
}

// --- manifest ---

void UpdatePackageManifestOperation::OnStart() {
  Run(std::static_pointer_cast<UpdatePackageManifestOperation>(shared_from_this())).Forget();
}

// Finds the manifest of the requested version, in the order built-in, cache, server, and makes it
// active. What the server or the cache supplies is checked for scope, record and sequence before
// anything is written, and the files on disk are written before the package switches over.
tasks::Task<> UpdatePackageManifestOperation::Run(std::shared_ptr<UpdatePackageManifestOperation> self) {
  std::shared_ptr<ResourcePackage> package = self->package_;
  const std::string name = package->name_;
  const std::string version = self->version_;
  const std::string key = package->publisherKey_;
  if (package->initializeStatus_ != EOperationStatus::Succeed) {
    self->Fail("package " + name + " is not initialized");
    co_return;
  }
  if (auto checked = CheckPackageVersion(version); !checked) {
    self->Fail("cannot update the manifest of package " + name + ": " + checked.ErrorText());
    co_return;
  }
  // There is no manifest to update in editor mode, so any well-formed version is accepted.
  if (package->playMode_ == EPlayMode::EditorSimulateMode) {
    self->Succeed();
    co_return;
  }
  if (package->playMode_ == EPlayMode::OfflinePlayMode) {
    // Offline mode cannot fetch anything, so the one acceptable version is that of the built-in
    // package.
    if (package->builtinManifest_->packageVersion != version) {
      self->Fail("offline package " + name + " has version " + package->builtinManifest_->packageVersion + ", not " + version);
      co_return;
    }
    self->Succeed();
    co_return;
  }
  // Nothing needs loading when the version is already active, but the launch files are still
  // checked, so a repeated update can repair a damaged cache.
  if (package->activeManifest_ && package->activeManifest_->packageVersion == version) {
    tasks::Task<> repairing = DropDamagedLaunchFiles(package);
    co_await repairing;
    self->Succeed();
    co_return;
  }

  std::shared_ptr<CacheStore> cache = package->cache_;
  std::shared_ptr<const PackageManifest> found;
  bool unsignedAccepted = false;
  // The cheapest source comes first: the built-in manifest was already checked during
  // initialisation.
  if (package->builtinManifest_ && package->builtinManifest_->packageVersion == version) found = package->builtinManifest_;

  if (!found && cache) {
    // The stored copy is read on a worker, then checked on two.
    struct StoredManifest {
      std::string path;
      bool exists = false;
      std::shared_ptr<const std::string> bytes;
      std::optional<std::string> signature;
    };
    // Shared with the worker, which fills it in; this coroutine reads it after the job has ended.
    auto stored = std::make_shared<StoredManifest>();
    const fs::path folder = cache->ManifestFolder();
    tasks::Task<int> reading = tasks::WorkerPool::Current().Run<int>(std::function<int()>([stored, folder, name, version] {
      const fs::path path = folder / PackageLayout::ManifestFileName(name, version);
      stored->path = path.string();
      std::error_code ec;
      // An absent copy is the normal case for a new version. It leaves exists false, and the
      // download then follows without a warning.
      if (!fs::exists(path, ec)) return 0;
      stored->exists = true;
      if (auto bytes = base::files::ReadAll(path)) stored->bytes = std::make_shared<const std::string>(std::move(*bytes));
      stored->signature = base::files::ReadAll(folder / PackageLayout::SignatureFileName(name, version)).AsOptional();
      return 0;
    }));
    co_await reading;
    CheckedManifest checked;
    if (stored->bytes) {
      tasks::Task<CheckedManifest> checking =
          CheckManifestBytesOnWorkers(stored->bytes, stored->signature, name, version, key, stored->path);
      checked = co_await checking;
    } else if (stored->exists) {
      // The file is there but gave no bytes. This differs from an absent file and is worth a
      // warning.
      checked.error = "cannot read " + stored->path;
    }
    if (checked.manifest) {
      found = checked.manifest;
      unsignedAccepted = checked.unsignedAccepted;
    } else if (!checked.error.empty()) {
      // A bad cached copy is not fatal: found stays null, so the download below replaces it.
      engine::Log::Warning("Package " + name + ": downloading the manifest again: " + checked.error);
    }
  }

  std::optional<std::string> downloadedSignature;
  std::shared_ptr<const std::string> downloadedBytes;
  // The signed version record of this version announces the manifest's size and hash: the
  // download stops there, and bytes that do not match are refused before anything parses them.
  std::optional<VersionRecord> record;
  // The record may belong to another version than the one requested here, and then its size and
  // hash say nothing about this manifest.
  if (package->acceptedRecord_ && package->acceptedRecord_->packageVersion == version) record = package->acceptedRecord_;
  if (!found) {
    const std::string manifestName = PackageLayout::ManifestFileName(name, version);
    // A record announcing 2,000,000 bytes limits the download to 2,000,000; one announcing more
    // than 512 MiB is cut to 512 MiB.
    const std::size_t cap = record ? static_cast<std::size_t>(std::min<std::uint64_t>(record->manifestSize, MAX_MANIFEST_BYTES))
                                   : MAX_MANIFEST_BYTES;
    FetchResult manifest = co_await FetchFirst(package->RemoteUrls(manifestName), self->timeoutSeconds_, cap);
    if (!manifest.ok) {
      self->Fail("cannot download the manifest of package " + name + " " + version + ": " + manifest.error);
      co_return;
    }
    if (record && (manifest.body.size() != record->manifestSize ||
                   base::Sha256::Of(manifest.body) != record->manifestSha256)) {
      self->Fail("the manifest " + manifestName + " from the server is not the one its signed version record names (" +
                 std::to_string(manifest.body.size()) + " bytes, expected " + std::to_string(record->manifestSize) +
                 " with the recorded SHA-256)");
      co_return;
    }
    // Without a publisher key there is nothing to verify a signature with, so none is requested.
    if (!key.empty()) {
      FetchResult signature = co_await FetchFirst(package->RemoteUrls(PackageLayout::SignatureFileName(name, version)),
                                                  self->timeoutSeconds_, MAX_SIGNATURE_FILE_BYTES);
      if (!signature.ok) {
        self->Fail("cannot download the signature of the manifest of package " + name + " " + version + ": " +
                   signature.error);
        co_return;
      }
      downloadedSignature = std::move(signature.body);
    }
    // Held by shared pointer because the bytes are used twice: by the check on the workers and
    // later by the job that stores them.
    downloadedBytes = std::make_shared<const std::string>(std::move(manifest.body));
    tasks::Task<CheckedManifest> checking = CheckManifestBytesOnWorkers(
        downloadedBytes, downloadedSignature, name, version, key, manifestName + " from the server");
    CheckedManifest checked = co_await checking;
    if (!checked.manifest) {
      self->Fail(checked.error);
      co_return;
    }
    found = checked.manifest;
    unsignedAccepted = checked.unsignedAccepted;
  }

  // What the server publishes must be for the scope this client asked for, agree with its signed
  // version record, and rise above the floor: anything else is a replay or a publisher's mistake,
  // and nothing is written.
  if (found != package->builtinManifest_) {
    if (!package->trustScope_.empty() && found->scope != package->trustScope_) {
      self->Fail("cannot update the manifest of package " + name + ": manifest " + version + " was signed for the scope " +
                 (found->scope.empty() ? std::string("(none)") : found->scope) + ", not for " +
                 (package->trustScope_.empty() ? std::string("(none)") : package->trustScope_) +
                 ", which this client asked for: a package of another tag or app version");
      co_return;
    }
    // The record and the manifest are fetched separately, so their sequence and scope must agree,
    // or the server's files come from two publications.
    if (record && (found->sequence != record->sequence || found->scope != record->scope)) {
      self->Fail("cannot update the manifest of package " + name + ": manifest " + version + " has sequence " +
                 std::to_string(found->sequence) + ", its signed version record " + std::to_string(record->sequence) +
                 " (files of two publications mixed)");
      co_return;
    }
  }
  // Applies to the built-in manifest too. The issue time is passed only if a record for this
  // version was accepted.
  if (auto refusal = package->SequenceRefusal(version, found->sequence,
                                              record ? std::optional<std::int64_t>(record->issued) : std::nullopt)) {
    self->Fail("cannot update the manifest of package " + name + ": " + *refusal);
    co_return;
  }

  // Store what was downloaded and remember the version, before the manifest counts as active. An
  // unsigned manifest proves nothing about the publisher's series: it never raises the floor.
  TrustFloors floors = package->floors_;
  // Raised on a copy. The package takes it over only after the cache has stored everything.
  if (!unsignedAccepted) floors.Raise(package->trustScope_, found->sequence, 0, version);
  if (cache) {
    auto error = std::make_shared<std::optional<std::string>>();
    tasks::CompletionSource<> stored;
    const fs::path folder = cache->ManifestFolder();
    const fs::path activePath = cache->ActiveVersionPath();
    const fs::path root = cache->Root();
    // Decided before the job is queued, by comparing with the package's current floors; an
    // unchanged record is not rewritten.
    const bool floorsRise = !(floors == package->floors_);
    cache->RunSerial(
        [error, folder, activePath, root, floors, floorsRise, downloadedBytes, downloadedSignature, name, version] {
          // A crash point that returns true is treated as a failed step, and the message carries
          // the text of the current errno.
          auto injected = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
          // Only a downloaded manifest is written; one found in the cache or shipped with the app
          // is already on disk.
          if (downloadedBytes) {
            *error = base::ErrorOf(base::files::WriteAtomically(folder / PackageLayout::ManifestFileName(name, version), *downloadedBytes));
            if (!*error && HOTLAUNCH_CRASH_POINT("activation.after-manifest")) *error = injected("cannot write the manifest");
            if (!*error && downloadedSignature) {
              *error = base::ErrorOf(base::files::WriteAtomically(folder / PackageLayout::SignatureFileName(name, version),
                                                            *downloadedSignature));
              if (!*error && HOTLAUNCH_CRASH_POINT("activation.after-signature")) {
                *error = injected("cannot write the signature");
              }
            }
          }
          // The floors come before the version file, so that the stored state does not name a
          // version whose floor was not recorded.
          if (!*error && floorsRise) *error = floors.Store(root);
          // Written last, since the next initialisation starts from this file. If the job stops
          // earlier, the file still names the previous version, whose manifest was not touched.
          if (!*error) *error = base::ErrorOf(base::files::WriteAtomically(activePath, version + "\n"));
          // The result is ignored because the version file is already in place and the activation
          // counts as done.
          if (!*error) (void)HOTLAUNCH_CRASH_POINT("activation.after-version");
        },
        [stored]() mutable { stored.SetResult(); });
    tasks::Task<> storing = stored.GetTask();
    co_await storing;
    // Returns before the package is changed, so its active manifest and floors remain those from
    // before the update.
    if (*error) {
      self->Fail("cannot store the manifest of package " + name + " " + version + ": " + **error);
      co_return;
    }
  }
  if (unsignedAccepted) package->WarnUnsignedOnce();
  package->floors_ = std::move(floors);
  package->activeManifest_ = std::move(found);
  // Runs after the switch because it reads the package's active manifest, which must already be
  // the new one.
  tasks::Task<> repairing = DropDamagedLaunchFiles(package);
  co_await repairing;
  self->Succeed();
}

// Hashes the cached copies of the launch files against the active manifest and drops those that
// differ. It works in three steps: collect the candidates, hash them on a worker, then log and
// drop the damaged ones. It reports problems as warnings and does not fail the update.
tasks::Task<> UpdatePackageManifestOperation::DropDamagedLaunchFiles(std::shared_ptr<ResourcePackage> package) {
  std::shared_ptr<CacheStore> cache = package->cache_;
  std::shared_ptr<const PackageManifest> manifest = package->activeManifest_;
  // Modes without a cache, such as web play, have nothing to check.
  if (!cache || !manifest || package->launchFiles_.empty()) co_return;
  struct Check {
    std::string location;
    ManifestFile file;
    fs::path path;
    bool damaged = false;
    std::string why;
  };
  auto checks = std::make_shared<std::vector<Check>>();
  for (const std::string& location : package->launchFiles_) {
    const ManifestAsset* asset = manifest->FindAsset(location);
    // A launch file that this version does not contain is skipped; the list may name assets of
    // other versions.
    if (asset == nullptr) continue;
    const ManifestFile& file = manifest->FileOf(*asset);
    // Files the cache does not hold at the expected size are left out, as there is no cached copy
    // to verify.
    if (!cache->Contains(file.fileName, file.size)) continue;
    // Each entry carries its own copy of the file's data and path, so the worker needs neither the
    // manifest nor the cache object.
    checks->push_back({location, file, cache->FilePath(file.fileName)});
  }
  if (checks->empty()) co_return;
  tasks::Task<int> hashing = tasks::WorkerPool::Current().Run<int>(std::function<int()>([checks] {
    for (Check& check : *checks) {
      auto digest = base::HashFile(check.path);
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
    engine::Log::Warning("Package " + package->name_ + ": the cached file of asset " + check.location + " " + check.why +
                         "; dropped and downloaded again");
    dropped.push_back(check.file.fileName);
  }
  if (dropped.empty()) co_return;
  tasks::CompletionSource<> done;
  // An error while rewriting the record is only logged. SetResult must run in either case, or the
  // coroutine would wait forever.
  cache->Drop(std::move(dropped), [done](const std::string& error) mutable {
    if (!error.empty()) engine::Log::Warning("cannot rewrite the cache record: " + error);
    done.SetResult();
  });
  tasks::Task<> dropping = done.GetTask();
  co_await dropping;
}

// --- clean-up ---

void ClearCacheFilesOperation::OnStart() {
  // Chooses which files to keep, then removes the rest from the cache. Clearing unused files takes
  // two stages, since the files of the last good version must first be read from disk; the other
  // modes remove at once with an empty keep set.
  std::shared_ptr<ResourcePackage> package = package_;
  if (package->initializeStatus_ != EOperationStatus::Succeed) {
    Fail("package " + package->name_ + " is not initialized");
    return;
  }
  // Without a cache there is nothing to remove, which counts as success.
  if (!package->cache_) {
    Succeed();
    return;
  }
  auto keep = std::make_shared<std::unordered_set<std::string>>();
  if (mode_ == EFileClearMode::ClearUnusedBundleFiles) {
    // An active manifest is required here: the keep set would otherwise be empty and files still
    // in use would be removed.
    if (!package->activeManifest_) {
      Fail("package " + package->name_ + " has no active manifest");
      return;
    }
    keep->reserve(package->activeManifest_->files.size());
    for (const ManifestFile& file : package->activeManifest_->files) keep->insert(file.fileName);
  }
  auto self = std::static_pointer_cast<ClearCacheFilesOperation>(shared_from_this());
  // The callback holds the operation and the package, which keeps both alive until the cache
  // reports back.
  auto remove = [self, package, keep] {
    package->cache_->RemoveAllExcept(keep, [self](std::size_t removed, const std::string& error) {
      // Set before Succeed or Fail, so the count is in place when the operation ends, even with an
      // error.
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
  // Taken now as copies, so the job describes the state at the start of the operation.
  const fs::path root = package->cache_->Root();
  const std::string active = package->activeManifest_->packageVersion;
  const std::string builtin = package->builtinManifest_ ? package->builtinManifest_->packageVersion : std::string();
  package->cache_->RunSerial(
      [retained, root, name = package->name_, active, builtin] {
        *retained = LastGoodFilesBlocking(root, name, active, builtin);
      },
      [self, keep, retained, remove] {
        // If the files of the last good version cannot be determined, nothing is removed, because
        // the clean-up might delete the very files a launch would go back to.
        if (!retained->error.empty()) {
          self->Fail(retained->error);
          return;
        }
        if (!retained->warning.empty()) engine::Log::Warning(retained->warning);
        // Must happen before remove, which hands this same set to the cache. A file that belongs
        // to both versions is held once.
        keep->insert(retained->files.begin(), retained->files.end());
        remove();
      });
}

}  // namespace hotlaunch::package
