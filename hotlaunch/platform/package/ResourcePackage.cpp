/*
 * Turns asset locations into checked bytes and hands out the operations that prepare, update and
 * clean a package. A load starts its handle, lets Resolve choose a source among editor files,
 * cache, built-in files and web root, and passes it to ReadSource, which reads on a worker or
 * fetches over HTTP and reports through a callback that completes or fails the handle. Text assets
 * are shared per location and counted in loadedAssets_; a completed handle holds one reference
 * until its Release. Operations work on the same state object as the package.
 */
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourcePackage.h>

#include <chrono>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/ActivateStoredVersionOperation.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/transfer/detail/Downloader.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace {

/// Reads a local file and checks it against its manifest entry (when it has one). Blocking.
[[nodiscard]] base::Result<std::string> ReadChecked(const std::filesystem::path& path, const ManifestFile* file) {
  // Never past the size its entry names: a larger file is not that file.
  auto bytes =
      file != nullptr ? base::files::ReadAll(path, static_cast<std::size_t>(file->size)) : base::files::ReadAll(path);
  if (!bytes) return base::Error{"cannot read " + path.string()};
  if (file != nullptr) {
    if (static_cast<std::int64_t>(bytes->size()) != file->size) {
      return base::Error{"file " + file->fileName + " has " + std::to_string(bytes->size()) + " bytes, expected " +
                         std::to_string(file->size)};
    }
    if (base::Sha256::Of(*bytes) != file->sha256) {
      return base::Error{"file " + file->fileName + " does not match its SHA-256"};
    }
  }
  return bytes;
}

// Downloads one file and verifies it before handing it on; done gets either the bytes or an error.
// Parameters are taken by value because callers discard the task with Forget, and reference
// parameters of a coroutine would dangle once the caller returns.
tasks::Task<> FetchAndCheck(std::string url, ManifestFile file, std::function<void(base::Result<std::string>)> done) {
  http::GetRequest request(url);
  request.timeout = std::chrono::seconds(60);
  request.maxBodyBytes = static_cast<std::size_t>(file.size);
  http::GetResponse response = co_await http::Get(std::move(request));
  if (response.result != http::ResultKind::Success) {
    done(base::Error{"cannot fetch " + url + ": " + response.error});
    co_return;
  }
  auto body = std::make_shared<std::string>(std::move(response.body));
  std::function<std::string()> check = [body, file] {
    if (static_cast<std::int64_t>(body->size()) != file.size) return std::string("wrong size");
    if (base::Sha256::Of(*body) != file.sha256) return std::string("SHA-256 mismatch");
    return std::string();
  };
  // Hashing runs on the worker pool so that a large body does not hold up the thread that runs
  // this coroutine; an empty result means the check passed.
  tasks::Task<std::string> checking = tasks::WorkerPool::Current().Run<std::string>(std::move(check));
  std::string error = co_await checking;
  if (!error.empty()) {
    done(base::Error{"file " + file.fileName + " from " + url + ": " + error});
  } else {
    done(std::move(*body));
  }
}

}  // namespace

// What the package is and holds lives in its state, which its operations share.
const std::string& ResourcePackage::PackageName() const { return state_->name; }
EPlayMode ResourcePackage::PlayMode() const { return state_->playMode; }
EOperationStatus ResourcePackage::InitializeStatus() const { return state_->initializeStatus; }
void ResourcePackage::SetLaunchFiles(std::vector<std::string> locations) { state_->launchFiles = std::move(locations); }
PackageState& PackageStateOf(ResourcePackage& package) { return *package.state_; }
const PackageState& PackageStateOf(const ResourcePackage& package) { return *package.state_; }

ResourcePackage::ResourcePackage(std::string name, std::string publisherKey, bool checkRecordExpiry)
    : state_(std::make_shared<PackageState>(std::move(name), std::move(publisherKey), checkRecordExpiry)) {}

// StartOperation runs OnStart before it returns, so the operation handed back may already have
// ended; without an initialised manager the call throws std::logic_error. The other methods here
// that go through StartOperation behave the same way.
std::shared_ptr<InitializationOperation> ResourcePackage::InitializeAsync(InitializeParameters parameters) {
  auto operation = std::make_shared<InitializationOperation>(state_, std::move(parameters));
  ResourceManager::StartOperation(operation);
  return operation;
}

std::shared_ptr<RequestPackageVersionOperation> ResourcePackage::RequestPackageVersionAsync(bool appendTimeTicks,
                                                                                            int timeoutSeconds) {
  auto operation = std::make_shared<RequestPackageVersionOperation>(state_, appendTimeTicks, timeoutSeconds);
  ResourceManager::StartOperation(operation);
  return operation;
}

std::shared_ptr<UpdatePackageManifestOperation> ResourcePackage::UpdatePackageManifestAsync(std::string version,
                                                                                            int timeoutSeconds) {
  auto operation = std::make_shared<UpdatePackageManifestOperation>(state_, std::move(version), timeoutSeconds);
  ResourceManager::StartOperation(operation);
  return operation;
}

std::shared_ptr<ActivateStoredVersionOperation> ResourcePackage::ActivateStoredVersionAsync(
    std::string version, std::string manifestDigest) {
  auto operation =
      std::make_shared<ActivateStoredVersionOperation>(state_, std::move(version), std::move(manifestDigest));
  ResourceManager::StartOperation(operation);
  return operation;
}

std::string ResourcePackage::GetPackageVersion() const {
  return state_->activeManifest ? state_->activeManifest->packageVersion : std::string();
}

std::string ResourcePackage::BuiltinVersion() const {
  return state_->builtinManifest ? state_->builtinManifest->packageVersion : std::string();
}

// Fixes the list of files to download; this method does not start the operation itself. Outside
// host play mode, or before initialization succeeded, the list stays empty. For files a, b and c
// with a cached and b built in, it holds only c.
std::shared_ptr<ResourceDownloaderOperation> ResourcePackage::CreateResourceDownloader(int downloadingMaxNumber,
                                                                                       int failedTryAgain) {
  std::vector<ManifestFile> missing;
  if (state_->initializeStatus == EOperationStatus::Succeed && state_->activeManifest &&
      state_->playMode == EPlayMode::HostPlayMode) {
    const std::vector<ManifestFile>& files = state_->activeManifest->files;
    // The cache is asked about every file in one batch, which is several times faster on large
    // manifests than one lookup after another.
    std::vector<bool> cached;
    if (state_->cache) {
      cached = state_->cache->Files().ContainsEach(
          files.size(), [&](std::size_t i) -> std::string_view { return files[i].fileName; },
          [&](std::size_t i) { return files[i].size; });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The cache pointer is tested first because without a cache the vector is empty and must not
      // be indexed.
      if ((state_->cache && cached[i]) || state_->IsBuiltin(files[i])) continue;
      missing.push_back(files[i]);
    }
  }
  return std::make_shared<detail::Downloader>(state_, &ResourceManager::StartOperation, std::move(missing),
                                              downloadingMaxNumber, failedTryAgain);
}

std::shared_ptr<ClearCacheFilesOperation> ResourcePackage::ClearCacheFilesAsync(EFileClearMode mode) {
  auto operation = std::make_shared<ClearCacheFilesOperation>(state_, mode);
  ResourceManager::StartOperation(operation);
  return operation;
}

bool ResourcePackage::CheckLocationValid(const std::string& location) const {
  if (state_->playMode == EPlayMode::EditorSimulateMode) return state_->editorFiles.count(location) != 0;
  return state_->activeManifest && state_->activeManifest->FindAsset(location) != nullptr;
}

// Picks where a location's bytes come from without reading them: the cache first, then built-in
// files, then the web root in web mode. Editor mode uses its own map instead. The caller must test
// error first; when it is empty, either path or url has been filled in.
ResourcePackage::Source ResourcePackage::Resolve(const std::string& location) const {
  Source source;
  if (state_->initializeStatus != EOperationStatus::Succeed) {
    source.error = "package " + state_->name + " is not initialized";
    return source;
  }
  if (state_->playMode == EPlayMode::EditorSimulateMode) {
    auto it = state_->editorFiles.find(location);
    if (it == state_->editorFiles.end()) {
      source.error = "location " + location + " is not in package " + state_->name;
    } else {
      // No manifest entry is attached here, so ReadChecked reads an editor file without comparing
      // size or hash.
      source.path = it->second;
    }
    return source;
  }
  const ManifestAsset* asset = state_->activeManifest ? state_->activeManifest->FindAsset(location) : nullptr;
  if (asset == nullptr) {
    source.error = "location " + location + " is not in package " + state_->name;
    return source;
  }
  const ManifestFile& file = state_->activeManifest->FileOf(*asset);
  // Points into the active manifest, so it is good only while that manifest stays; ReadSource
  // copies the entry before work goes to another thread.
  source.file = &file;
  source.location = location;
  // The cache is asked by name and size; the hash is compared later in ReadChecked, and the cached
  // flag lets ReadSource recover from a mismatch.
  if (state_->cache && state_->cache->Contains(file.fileName, file.size)) {
    source.path = state_->cache->FilePath(file.fileName);
    source.cached = true;
    return source;
  }
  if (state_->builtinManifest) {
    const ManifestFile* builtin = state_->builtinManifest->FindFile(file.fileName);
    // A built-in file may have the same name but other contents, so it serves only when the hashes
    // agree.
    if (builtin != nullptr && builtin->sha256 == file.sha256) {
      source.path = state_->builtinRoot / file.fileName;
      return source;
    }
  }
  if (state_->playMode == EPlayMode::WebPlayMode) {
    source.url = state_->webRoot + "/" + file.fileName;
    return source;
  }
  source.error = "file " + file.fileName + " of location " + location + " is not downloaded";
  return source;
}

// Reads or fetches a resolved source, whose error must be empty, and gives the outcome to done.
// Local files are read on the worker pool. A cached file that fails there is dropped and fetched
// from the first remote URL, as long as the package and its cache still exist.
void ResourcePackage::ReadSource(Source source, int priority, std::function<void(base::Result<std::string>)> done) {
  if (!source.url.empty()) {
    FetchAndCheck(source.url, *source.file, std::move(done)).Forget();
    return;
  }
  std::optional<ManifestFile> file;
  if (source.file != nullptr) file = *source.file;
  using Result = base::Result<std::string>;
  std::weak_ptr<ResourcePackage> weak = weak_from_this();
  const bool cached = source.cached && file.has_value();
  const std::string location = source.location;
  tasks::WorkerPool::Current().Submit<Result>(
      [path = source.path, file] { return ReadChecked(path, file ? &*file : nullptr); },
      [done = std::move(done), weak, cached, file, location](Result result) mutable {
        auto self = weak.lock();
        if (result || !cached || !self || !self->state_->cache) {
          done(std::move(result));
          return;
        }
        // A cached file whose bytes went bad since it was stored (bit rot, another writer): it is
        // dropped and fetched again for this load, and the next download stores it anew.
        engine::Log::Warning("Package " + self->state_->name + ": the cached file of asset " + location +
                             " is damaged (" + result.ErrorText() + "); dropped and downloaded again");
        const std::vector<std::string> urls = self->state_->RemoteUrls(file->fileName);
        // The damaged copy is gone before the load goes on.
        self->state_->cache->Drop({file->fileName}, [urls, file, why = result.ErrorText(),
                                                     done = std::move(done)](const base::Status&) mutable {
          // Without a remote URL nothing can replace the file, so the load fails with the original
          // read error, whose text was captured for this case.
          if (urls.empty()) {
            done(base::Error{why});
            return;
          }
          FetchAndCheck(urls.front(), *file, std::move(done)).Forget();
        });
      },
      priority);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadTextAssetAsync(const std::string& location, int priority) {
  auto handle = std::make_shared<AssetHandle>(weak_from_this(), location);
  // Started before the outcome is known because Start resets status and error: an earlier Complete
  // or Fail would be overwritten with Processing.
  ResourceManager::StartOperation(handle);
  auto loaded = loadedAssets_.find(location);
  if (loaded != loadedAssets_.end() && loaded->second.asset) {
    ++loaded->second.references;
    handle->Complete(loaded->second.asset);
    return handle;
  }
  Source source = Resolve(location);
  if (!source.error.empty()) {
    handle->Fail(source.error);
    return handle;
  }
  std::weak_ptr<ResourcePackage> weakPackage = weak_from_this();
  ReadSource(std::move(source), priority, [handle, weakPackage, location](base::Result<std::string> bytes) {
    auto self = weakPackage.lock();
    // A handle released in the meantime never held a reference, so failing it before the entry is
    // touched leaves the counts right.
    if (handle->released_) {
      handle->Fail("released before the load completed");
      return;
    }
    if (!bytes || !self) {
      handle->Fail(bytes ? "package is gone" : bytes.ErrorText());
      return;
    }
    // Two loads of one location can be pending together. The first to finish creates the asset and
    // brings the count to 1; the second finds it, discards its own bytes and makes the count 2, so
    // the asset goes only after both handles are released.
    LoadedAsset& entry = self->loadedAssets_[location];
    if (!entry.asset) {
      entry.asset = engine::Ref<engine::TextAsset>(engine::World::New<engine::TextAsset>(std::move(*bytes)));
      entry.references = 0;
    }
    ++entry.references;
    handle->Complete(entry.asset);
  });
  return handle;
}

// Unlike text assets, raw files are not shared: each call reads the source again and its handle
// owns the bytes, so there is no count to keep.
std::shared_ptr<RawFileHandle> ResourcePackage::LoadRawFileAsync(const std::string& location, int priority) {
  auto handle = std::make_shared<RawFileHandle>(location);
  ResourceManager::StartOperation(handle);
  Source source = Resolve(location);
  if (!source.error.empty()) {
    handle->Fail(source.error);
    return handle;
  }
  ReadSource(std::move(source), priority, [handle](base::Result<std::string> bytes) {
    if (!bytes) {
      handle->Fail(bytes.ErrorText());
      return;
    }
    handle->bytes_ = std::move(*bytes);
    handle->Succeed();
  });
  return handle;
}

// Gives back one reference. A count of 2 drops to 1 and the asset stays; from 1 it reaches 0, the
// engine object is destroyed and the entry removed, so the next load reads the file again. An
// unknown location is ignored.
void ResourcePackage::ReleaseAsset(const std::string& location) {
  auto it = loadedAssets_.find(location);
  if (it == loadedAssets_.end()) return;
  if (--it->second.references > 0) return;
  engine::Destroy(it->second.asset.Get());
  loadedAssets_.erase(it);
}

// --- handles ---

void AssetHandle::Complete(engine::Ref<engine::TextAsset> asset) {
  // The asset is stored before Succeed changes the status, so whoever sees success also finds the
  // asset.
  asset_ = std::move(asset);
  holdsReference_ = true;
  Succeed();
}

void AssetHandle::Release() {
  if (released_) return;
  // Set even when no reference is held yet, because the callback of a pending load reads it to see
  // that the asset is no longer wanted.
  released_ = true;
  if (!holdsReference_) return;
  holdsReference_ = false;
  if (auto package = package_.lock()) package->ReleaseAsset(location_);
  asset_ = nullptr;
}

void RawFileHandle::Release() {
  // Clearing alone keeps the string's capacity; shrink_to_fit asks for that memory to be given
  // back.
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace hotlaunch::package
