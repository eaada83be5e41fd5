#include "platform/package/PackageOperations.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "platform/base/Text.h"
#include "platform/engine/Application.h"
#include "platform/base/Files.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"
#include "platform/package/CacheRetention.h"
#include "platform/package/CrashPoint.h"
#include "platform/package/ManifestCheck.h"
#include "platform/package/PackageLayout.h"
#include "platform/package/ResourcePackage.h"
#include "platform/tasks/WorkerPool.h"

namespace package {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_VERSION_FILE_BYTES = 4096;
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
  auto signature = base::files::ReadAll(folder / PackageLayout::SignatureFileName(packageName, version)).AsOptional();
  return CheckManifestBytes(*bytes, signature, packageName, version, publisherKey, path.string());
}

/// The version named by a version file, or an error text.
std::pair<std::string, std::string> ReadVersionFile(const fs::path& path) {
  auto text = base::files::ReadAll(path);
  if (!text) return {{}, "cannot read " + path.string()};
  const std::string version(base::Trim(*text));
  if (auto error = CheckPackageVersion(version)) return {{}, path.string() + ": " + *error};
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
  if (urls.empty()) {
    result.error = "no remote address for this play mode";
    co_return result;
  }
  for (const std::string& url : urls) {
    http::GetRequest request(url);
    request.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
    request.maxBodyBytes = maxBytes;
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) {
      result.ok = true;
      result.body = std::move(response.body);
      result.error.clear();
      co_return result;
    }
    if (!result.error.empty()) result.error += "; ";
    result.error += url + ": " +
                    (response.error.empty() ? "HTTP " + std::to_string(response.responseCode) : response.error);
  }
  co_return result;
}

std::string WithTimeTicks(std::string url) {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "t=" + std::to_string(ticks);
  return url;
}

/// The highest manifest sequence number a cache accepted, kept beside its active version.
constexpr const char* SEQUENCE_FILE_NAME = "manifest.sequence";

/// The number in a sequence file; 0 when there is none, nothing when it is there but unreadable
/// (written atomically, so only outside hands damage it: then every manifest is refused rather
/// than an old one accepted).
std::optional<std::uint64_t> ReadSequenceFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return 0;
  auto text = base::files::ReadAll(path);
  if (!text) return std::nullopt;
  const std::string_view digits = base::Trim(*text);
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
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
};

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
  outcome.unsignedAccepted = outcome.unsignedAccepted || checked.unsignedAccepted;
  outcome.builtin = std::move(checked.manifest);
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
    if (auto error = CheckLocation(location)) {
      outcome.warnings.push_back("editor package folder: skipped " + *error);
      continue;
    }
    outcome.editorFiles.emplace(location, it->path());
  }
  if (ec) outcome.error = "cannot list " + root.string() + ": " + ec.message();
}

}  // namespace

// --- initialisation ---

void InitializationOperation::OnStart() {
  Run(std::static_pointer_cast<InitializationOperation>(shared_from_this())).Forget();
}

tasks::Task<> InitializationOperation::Run(std::shared_ptr<InitializationOperation> self) {
  std::shared_ptr<ResourcePackage> package = self->package_;
  if (package->initializeStatus_ == EOperationStatus::Succeed) {
    self->Fail("package " + package->name_ + " is already initialized");
    co_return;
  }
  if (package->initializeStatus_ == EOperationStatus::Processing) {
    self->Fail("package " + package->name_ + " is already initializing");
    co_return;
  }
  package->initializeStatus_ = EOperationStatus::Processing;

  const std::string name = package->name_;
  const std::string key = package->publisherKey_;
  auto outcome = std::make_shared<InitOutcome>();
  std::function<void()> work;
  EPlayMode mode = EPlayMode::OfflinePlayMode;
  std::shared_ptr<IRemoteServices> remote;
  std::string webRoot;
  bool webCacheEnabled = true;
  fs::path cacheRoot;
  fs::path editorRoot;
  auto rootOr = [](const std::string& root, fs::path fallback) { return root.empty() ? fallback : fs::path(root); };

  if (auto* editor = std::get_if<EditorSimulateModeParameters>(&self->parameters_)) {
    mode = EPlayMode::EditorSimulateMode;
    editorRoot = editor->editorFileSystemParameters.rootDirectory;
    work = [outcome, editorRoot] { ScanEditorFolder(*outcome, editorRoot); };
  } else if (auto* offline = std::get_if<OfflinePlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::OfflinePlayMode;
    outcome->builtinRoot = rootOr(offline->builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
    work = [outcome, name, key] { LoadBuiltin(*outcome, name, key, true); };
  } else if (auto* host = std::get_if<HostPlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::HostPlayMode;
    remote = host->cacheFileSystemParameters.remoteServices;
    if (!remote) {
      package->initializeStatus_ = EOperationStatus::Failed;
      self->Fail("host play mode needs remote services in the cache file system parameters");
      co_return;
    }
    outcome->builtinRoot = rootOr(host->builtinFileSystemParameters.rootDirectory, PackageLayout::BuiltinFolder(name));
    cacheRoot = rootOr(host->cacheFileSystemParameters.rootDirectory, PackageLayout::CacheFolder(name));
    work = [outcome, name, key, cacheRoot] {
      LoadBuiltin(*outcome, name, key, false);
      if (!outcome->error.empty()) return;
      outcome->cache = CacheStore::LoadBlocking(cacheRoot);
      if (!outcome->cache->error.empty()) {
        outcome->error = "cache of package " + name + ": " + outcome->cache->error;
        return;
      }
      // The manifest activated last time, if it is still there and intact.
      CacheStore store(cacheRoot);
      auto [version, error] = ReadVersionFile(store.ActiveVersionPath());
      if (!version.empty()) {
        if (outcome->builtin && outcome->builtin->packageVersion == version) {
          outcome->active = outcome->builtin;
        } else {
          CheckedManifest checked = LoadManifestFrom(store.ManifestFolder(), name, version, key);
          if (checked.manifest) {
            outcome->active = std::move(checked.manifest);
            outcome->unsignedAccepted = outcome->unsignedAccepted || checked.unsignedAccepted;
          } else {
            outcome->warnings.push_back("Package " + name + ": the cached manifest is not used: " + checked.error);
          }
        }
      }
      if (!outcome->active) outcome->active = outcome->builtin;
    };
  } else if (auto* web = std::get_if<WebPlayModeParameters>(&self->parameters_)) {
    mode = EPlayMode::WebPlayMode;
    webRoot = web->webServerFileSystemParameters.rootDirectory;
    if (webRoot.empty()) webRoot = engine::Application::StreamingAssetsPath() + "/" + MANAGER_FOLDER_NAME + "/" + name;
    while (!webRoot.empty() && webRoot.back() == '/') webRoot.pop_back();
    webCacheEnabled = web->webServerFileSystemParameters.webCacheEnabled;
    work = [] {};
  }

  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work] {
    work();
    return 0;
  }));
  co_await running;

  for (const std::string& warning : outcome->warnings) engine::Log::Warning(warning);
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
  if (outcome->cache) {
    package->cache_ = std::make_shared<CacheStore>(cacheRoot);
    package->cache_->Adopt(std::move(*outcome->cache));
  }
  package->activeManifest_ = mode == EPlayMode::HostPlayMode ? outcome->active : outcome->builtin;
  if (outcome->unsignedAccepted) package->WarnUnsignedOnce();
  package->initializeStatus_ = EOperationStatus::Succeed;
  self->Succeed();
}

// --- version ---

void RequestPackageVersionOperation::OnStart() {
  Run(std::static_pointer_cast<RequestPackageVersionOperation>(shared_from_this())).Forget();
}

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
      self->packageVersion_ = package->builtinManifest_->packageVersion;
      self->Succeed();
      co_return;
    default:
      break;
  }
  std::vector<std::string> urls = package->RemoteUrls(PackageLayout::VersionFileName(package->name_));
  const bool stamp = self->appendTimeTicks_ || (package->playMode_ == EPlayMode::WebPlayMode && !package->webCacheEnabled_);
  if (stamp) {
    for (std::string& url : urls) url = WithTimeTicks(std::move(url));
  }
  FetchResult fetched = co_await FetchFirst(std::move(urls), self->timeoutSeconds_, MAX_VERSION_FILE_BYTES);
  if (!fetched.ok) {
    self->Fail("cannot get the version of package " + package->name_ + ": " + fetched.error);
    co_return;
  }
  const std::string version(base::Trim(fetched.body));
  if (auto error = CheckPackageVersion(version)) {
    self->Fail("the server's version file of package " + package->name_ + " is unusable: " + *error);
    co_return;
  }
  self->packageVersion_ = version;
  self->Succeed();
}

// --- manifest ---

void UpdatePackageManifestOperation::OnStart() {
  Run(std::static_pointer_cast<UpdatePackageManifestOperation>(shared_from_this())).Forget();
}

tasks::Task<> UpdatePackageManifestOperation::Run(std::shared_ptr<UpdatePackageManifestOperation> self) {
  std::shared_ptr<ResourcePackage> package = self->package_;
  const std::string name = package->name_;
  const std::string version = self->version_;
  const std::string key = package->publisherKey_;
  if (package->initializeStatus_ != EOperationStatus::Succeed) {
    self->Fail("package " + name + " is not initialized");
    co_return;
  }
  if (auto error = CheckPackageVersion(version)) {
    self->Fail("cannot update the manifest of package " + name + ": " + *error);
    co_return;
  }
  if (package->playMode_ == EPlayMode::EditorSimulateMode) {
    self->Succeed();
    co_return;
  }
  if (package->playMode_ == EPlayMode::OfflinePlayMode) {
    if (package->builtinManifest_->packageVersion != version) {
      self->Fail("offline package " + name + " has version " + package->builtinManifest_->packageVersion + ", not " + version);
      co_return;
    }
    self->Succeed();
    co_return;
  }
  if (package->activeManifest_ && package->activeManifest_->packageVersion == version) {
    self->Succeed();
    co_return;
  }

  std::shared_ptr<CacheStore> cache = package->cache_;
  std::shared_ptr<const PackageManifest> found;
  bool unsignedAccepted = false;
  if (package->builtinManifest_ && package->builtinManifest_->packageVersion == version) found = package->builtinManifest_;

  if (!found && cache) {
    // The stored copy is read on a worker, then checked on two.
    struct StoredManifest {
      std::string path;
      bool exists = false;
      std::shared_ptr<const std::string> bytes;
      std::optional<std::string> signature;
    };
    auto stored = std::make_shared<StoredManifest>();
    const fs::path folder = cache->ManifestFolder();
    tasks::Task<int> reading = tasks::WorkerPool::Current().Run<int>(std::function<int()>([stored, folder, name, version] {
      const fs::path path = folder / PackageLayout::ManifestFileName(name, version);
      stored->path = path.string();
      std::error_code ec;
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
      checked.error = "cannot read " + stored->path;
    }
    if (checked.manifest) {
      found = checked.manifest;
      unsignedAccepted = checked.unsignedAccepted;
    } else if (!checked.error.empty()) {
      engine::Log::Warning("Package " + name + ": downloading the manifest again: " + checked.error);
    }
  }

  std::optional<std::string> downloadedSignature;
  std::shared_ptr<const std::string> downloadedBytes;
  if (!found) {
    const std::string manifestName = PackageLayout::ManifestFileName(name, version);
    FetchResult manifest = co_await FetchFirst(package->RemoteUrls(manifestName), self->timeoutSeconds_, MAX_MANIFEST_BYTES);
    if (!manifest.ok) {
      self->Fail("cannot download the manifest of package " + name + " " + version + ": " + manifest.error);
      co_return;
    }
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

  // Store what was downloaded and remember the version, before the manifest counts as active.
  // A manifest whose sequence number is lower than the highest one this cache accepted is an
  // older publication replayed: refused, and nothing is written.
  if (cache) {
    auto error = std::make_shared<std::optional<std::string>>();
    auto refused = std::make_shared<std::string>();
    tasks::CompletionSource<> stored;
    const fs::path folder = cache->ManifestFolder();
    const fs::path activePath = cache->ActiveVersionPath();
    const fs::path sequencePath = cache->Root() / SEQUENCE_FILE_NAME;
    const std::uint64_t sequence = found->sequence;
    // An unsigned manifest proves nothing about the publisher's series: it never raises the floor.
    const bool recordSequence = !unsignedAccepted;
    cache->RunSerial(
        [error, refused, folder, activePath, sequencePath, sequence, recordSequence, downloadedBytes, downloadedSignature, name, version] {
          const std::optional<std::uint64_t> accepted = ReadSequenceFile(sequencePath);
          if (!accepted) {
            *refused = "the cache's record of accepted manifests " + sequencePath.string() + " is damaged";
            return;
          }
          const std::uint64_t highest = *accepted;
          if (sequence < highest) {
            *refused = "manifest " + PackageLayout::ManifestFileName(name, version) + " refused: its sequence number " +
                       std::to_string(sequence) + " is lower than " + std::to_string(highest) +
                       ", the highest accepted before (an older manifest replayed)";
            return;
          }
          auto injected = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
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
          if (!*error && recordSequence && sequence > highest) {
            *error = base::ErrorOf(base::files::WriteAtomically(sequencePath, std::to_string(sequence) + "\n"));
          }
          if (!*error) *error = base::ErrorOf(base::files::WriteAtomically(activePath, version + "\n"));
          if (!*error) (void)HOTLAUNCH_CRASH_POINT("activation.after-version");
        },
        [stored]() mutable { stored.SetResult(); });
    tasks::Task<> storing = stored.GetTask();
    co_await storing;
    if (!refused->empty()) {
      self->Fail("cannot update the manifest of package " + name + ": " + *refused);
      co_return;
    }
    if (*error) {
      self->Fail("cannot store the manifest of package " + name + " " + version + ": " + **error);
      co_return;
    }
  }
  if (unsignedAccepted) package->WarnUnsignedOnce();
  package->activeManifest_ = std::move(found);
  self->Succeed();
}

// --- clean-up ---

void ClearCacheFilesOperation::OnStart() {
  std::shared_ptr<ResourcePackage> package = package_;
  if (package->initializeStatus_ != EOperationStatus::Succeed) {
    Fail("package " + package->name_ + " is not initialized");
    return;
  }
  if (!package->cache_) {
    Succeed();
    return;
  }
  auto keep = std::make_shared<std::unordered_set<std::string>>();
  if (mode_ == EFileClearMode::ClearUnusedBundleFiles) {
    if (!package->activeManifest_) {
      Fail("package " + package->name_ + " has no active manifest");
      return;
    }
    keep->reserve(package->activeManifest_->files.size());
    for (const ManifestFile& file : package->activeManifest_->files) keep->insert(file.fileName);
  }
  auto self = std::static_pointer_cast<ClearCacheFilesOperation>(shared_from_this());
  auto remove = [self, package, keep] {
    package->cache_->RemoveAllExcept(keep, [self](std::size_t removed, const std::string& error) {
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
  const fs::path root = package->cache_->Root();
  const std::string active = package->activeManifest_->packageVersion;
  const std::string builtin = package->builtinManifest_ ? package->builtinManifest_->packageVersion : std::string();
  package->cache_->RunSerial(
      [retained, root, name = package->name_, active, builtin] {
        *retained = LastGoodFilesBlocking(root, name, active, builtin);
      },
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

}  // namespace package
