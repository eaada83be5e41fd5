/*
 * Brings a package from uninitialised to ready for one play mode. OnStart launches the coroutine
 * Run, which turns the parameters into an InitPlan, runs the plan's disk work on a worker and
 * copies the result into the shared PackageState. The worker writes only to an InitOutcome, and
 * Run reads that after the await, so the two need no lock. Errors found before the copying begins
 * leave the package marked failed with its other fields untouched.
 */
#include <hotlaunch/platform/package/operations/InitializationOperation.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/operations/detail/CachedManifest.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

/// Loads <folder>/<package>_<version>.manifest (and its .sig), checked under the key of the set
/// that signed it (any key the app ever trusted: the copy was checked when it arrived); signer
/// tells which. Blocking.
CheckedManifest LoadManifestFrom(const fs::path& folder, const std::string& packageName, const std::string& version,
                                 const PublisherKeySet& keys, std::string* signer = nullptr) {
  const detail::CachedManifest cached = detail::CachedManifest::ReadBlocking(folder, packageName, version);
  if (!cached.bytes) return cached.read.Failure();
  // The conditional keeps front() from being called on an empty key list.
  const std::string publisherKey = cached.SignerAmong(keys, keys.Empty() ? std::string() : keys.Known().front());
  // The signer is reported even when the check below fails, so a caller may use it only once the
  // returned manifest has been accepted.
  if (signer != nullptr) *signer = publisherKey;
  return CheckManifestBytes(*cached.bytes, cached.signature, packageName, version, publisherKey, cached.path);
}

/// The version named by a version file.
[[nodiscard]] base::Result<std::string> ReadVersionFile(const fs::path& path) {
  auto text = base::files::ReadAll(path, PackageLayout::MAX_VERSION_FILE_BYTES);
  if (!text) return base::Error{"cannot read " + path.string()};
  // Trimming lets the file end in a line break. The version then becomes part of a manifest file
  // name, so its form is checked before it is returned.
  std::string version(base::Trim(*text));
  if (auto checked = CheckPackageVersion(version); !checked)
    return base::Error{path.string() + ": " + checked.ErrorText()};
  return version;
}

/// What initialisation found on disk, made on a worker.
struct InitOutcome {
  // A text here makes the whole initialisation fail, while warnings are only logged.
  std::string error;
  std::vector<std::string> warnings;
  bool unsignedAccepted = false;
  fs::path builtinRoot;
  std::shared_ptr<const PackageManifest> builtin;
  std::shared_ptr<const PackageManifest> active;
  // Filled by the host mode alone; its presence later decides whether the package gets a cache
  // store.
  std::optional<CacheStore::LoadResult> cache;
  std::unordered_map<std::string, fs::path> editorFiles;
  // Starts as a good result with default floors, so modes that never load any report no floors
  // error.
  LoadedTrustFloors floors = TrustFloors{};
  // The key set with the rotations the cache kept, and the key that signed the active manifest.
  std::optional<PublisherKeySet> keys;
  // Doesn't stop initialisation: the app's own keys are used instead, and the text ends up in the
  // package's floorsError.
  std::string keysError;
  std::string activeKey;
  std::string builtinKey;
};

// The offline mode requires the built-in copy, while the host mode can do without it. This affects
// only a missing version file: once that file exists, a bad version or manifest is an error in
// both modes.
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
  // Combined with "or", so the flag stays set once one accepted manifest was unsigned.
  outcome.unsignedAccepted = outcome.unsignedAccepted || checked->unsignedAccepted;
  outcome.builtin = std::move(checked->manifest);
}

void ScanEditorFolder(InitOutcome& outcome, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    outcome.error = "editor package folder " + root.string() + " does not exist";
    return;
  }
  // The error code forms of the constructor and increment report failures through ec instead of
  // throwing. A failure ends the loop and is turned into an error below, so a partial listing is
  // never taken as complete.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    // A separate error code keeps one entry whose type can't be read from ending the whole scan;
    // that entry is skipped.
    if (!it->is_regular_file(entryError)) continue;
    // With root "/p/Hero", the file "/p/Hero/ui/a.png" gets the location "ui/a.png", with forward
    // slashes on every platform.
    const std::string location = it->path().lexically_relative(root).generic_string();
    if (auto checked = CheckLocation(location); !checked) {
      outcome.warnings.push_back("editor package folder: skipped " + checked.ErrorText());
      continue;
    }
    outcome.editorFiles.emplace(location, it->path());
  }
  if (ec) outcome.error = "cannot list " + root.string() + ": " + ec.message();
}

/// What a play mode sets up: taken from its parameters on the main thread, with the disk work
/// that fills an InitOutcome on a worker.
struct InitPlan {
  EPlayMode mode = EPlayMode::OfflinePlayMode;
  // Does nothing by default, so a mode without disk work can still go through the same worker
  // step.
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
  // May refer into outcome.keys, so that field must not be replaced while this function runs.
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
    // Reusing the built-in object saves a second read, and it matters later too: the checks below
    // compare pointers, not versions, to tell whether the built-in copy is active.
    if (outcome.builtin && outcome.builtin->packageVersion == version) {
      outcome.active = outcome.builtin;
    } else {
      std::string signer;
      CheckedManifest checked = LoadManifestFrom(store.ManifestFolder(), name, version, keys, &signer);
      if (checked) {
        // Taken over only after the check succeeded, so a refused manifest leaves no key behind.
        outcome.activeKey = std::move(signer);
        outcome.active = std::move(checked->manifest);
        outcome.unsignedAccepted = outcome.unsignedAccepted || checked->unsignedAccepted;
      } else {
        outcome.warnings.push_back("Package " + name + ": the cached manifest is not used: " + checked.ErrorText());
      }
    }
  }
  // Both can be null when there is no built-in copy and no usable cached manifest; the host mode
  // then starts without an active manifest.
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
  // Must follow the choice above, which may have replaced a cached manifest whose key is still
  // stored in activeKey.
  if (outcome.active == outcome.builtin) outcome.activeKey = outcome.builtinKey;
  // A failed load is kept as a result, not made an error, so the package still initialises and
  // carries the text in floorsError.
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
  // Written before the work is handed to a worker, which then only reads it.
  outcome->builtinRoot = RootOr(offline.builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
  // Name and key are captured by value, so the work doesn't depend on the caller's references.
  plan.work = [outcome, name, key] { LoadBuiltin(*outcome, name, key, true); };
  return plan;
}

InitPlan PlanFor(const HostPlayModeParameters& host, const std::string& name, const PublisherKeySet& key,
                 const std::shared_ptr<InitOutcome>& outcome) {
  InitPlan plan;
  plan.mode = EPlayMode::HostPlayMode;
  plan.trustScope = host.trustScope;
  plan.remote = host.cacheFileSystemParameters.remoteServices;
  // Checked before any roots are set; Run sees the error and never starts the worker.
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
  // Slashes at the end are dropped below, so "data/web//" becomes "data/web".
  plan.webRoot = web.webServerFileSystemParameters.rootDirectory;
  if (plan.webRoot.empty())
    plan.webRoot = engine::Application::StreamingAssetsPath() + "/" + MANAGER_FOLDER_NAME + "/" + name;
  while (!plan.webRoot.empty() && plan.webRoot.back() == '/') plan.webRoot.pop_back();
  plan.webCacheEnabled = web.webServerFileSystemParameters.webCacheEnabled;
  return plan;
}

}  // namespace

void InitializationOperation::OnStart() {
  // Run is static and takes a shared pointer, so the coroutine's own frame keeps the operation
  // alive across its await.
  Run(std::static_pointer_cast<InitializationOperation>(shared_from_this())).Forget();
}

tasks::Task<> InitializationOperation::Run(std::shared_ptr<InitializationOperation> self) {
  std::shared_ptr<PackageState> package = self->package_;
  // Both refusals fail only this operation and leave the package's status as it is. A package
  // whose earlier attempt failed passes both checks and may try again.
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
  // The type held by the variant picks the PlanFor overload, so a new parameter type needs an
  // overload of its own to compile.
  InitPlan plan = std::visit([&](const auto& parameters) { return PlanFor(parameters, name, package->keys, outcome); },
                             self->parameters_);
  if (!plan.error.empty()) {
    package->initializeStatus = EOperationStatus::Failed;
    self->Fail(plan.error);
    co_return;
  }

  // The returned 0 carries no meaning; the results travel through outcome, which the work holds by
  // shared pointer.
  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work = plan.work] {
    work();
    return 0;
  }));
  co_await running;

  for (const std::string& warning : outcome->warnings) engine::Log::Warning(warning);
  // Skipped when there is already an error, so the first cause is the one reported.
  if (!plan.trustScope.empty() && outcome->error.empty()) {
    if (auto checked = CheckScope(plan.trustScope); !checked)
      outcome->error = "package " + name + ": " + checked.ErrorText();
  }
  // The last exit on failure: from here on the package's fields are overwritten.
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
  // One field serves both problems, and a floors error takes precedence over a key error.
  if (!outcome->keysError.empty() && package->floorsError.empty()) package->floorsError = outcome->keysError;
  // Only LoadHost sets activeKey. In the offline mode the built-in manifest is the active one, so
  // its signer counts; in the editor and web modes both keys are empty.
  if (plan.mode != EPlayMode::HostPlayMode) outcome->activeKey = outcome->builtinKey;
  // An empty key leaves the package's present publisherKey in place.
  if (!outcome->activeKey.empty()) package->publisherKey = outcome->activeKey;
  if (!package->floorsError.empty()) engine::Log::Warning("Package " + name + ": " + package->floorsError);
  if (outcome->cache) {
    package->cache = std::make_shared<CacheStore>(plan.cacheRoot);
    package->cache->Adopt(std::move(*outcome->cache));
  }
  package->activeManifest = plan.mode == EPlayMode::HostPlayMode ? outcome->active : outcome->builtin;
  if (outcome->unsignedAccepted) package->WarnUnsignedOnce();
  package->initializeStatus = EOperationStatus::Succeed;
  // Comes last because it runs the completion callbacks at once, and they should find the package
  // fully set up.
  self->Succeed();
}

}  // namespace hotlaunch::package
