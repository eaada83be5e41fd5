#include <hotlaunch/platform/package/ActivateStoredVersionOperation.h>

#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

std::shared_ptr<ActivateStoredVersionOperation> ActivateStoredVersionOperation::Start(
    std::shared_ptr<ResourcePackage> package, std::string version, std::string manifestDigest) {
  return package->ActivateStoredVersionAsync(std::move(version), std::move(manifestDigest));
}

void ActivateStoredVersionOperation::OnStart() {
  Run(std::static_pointer_cast<ActivateStoredVersionOperation>(shared_from_this())).Forget();
}

tasks::Task<> ActivateStoredVersionOperation::Run(std::shared_ptr<ActivateStoredVersionOperation> self) {
  std::shared_ptr<PackageState> package = self->package_;
  const std::string name = package->name;
  const std::string version = self->version_;
  if (package->initializeStatus != EOperationStatus::Succeed || package->playMode != EPlayMode::HostPlayMode ||
      !package->cache) {
    self->Fail("package " + name + " has no cache to take version " + version + " from");
    co_return;
  }
  if (auto checked = CheckPackageVersion(version); !checked) {
    self->Fail("cannot activate version " + version + " of package " + name + ": " + checked.ErrorText());
    co_return;
  }
  if (package->activeManifest && package->activeManifest->packageVersion == version) {
    self->Succeed();
    co_return;
  }

  std::shared_ptr<const PackageManifest> found;
  std::string foundKey;
  bool unsignedAccepted = false;
  std::shared_ptr<CacheStore> cache = package->cache;
  if (package->builtinManifest && package->builtinManifest->packageVersion == version) {
    found = package->builtinManifest;
  } else {
    struct Stored {
      std::shared_ptr<const std::string> bytes;
      std::optional<std::string> signature;
      std::string path;
    };
    auto stored = std::make_shared<Stored>();
    const fs::path folder = cache->ManifestFolder();
    tasks::Task<int> reading =
        tasks::WorkerPool::Current().Run<int>(std::function<int()>([stored, folder, name, version] {
          const fs::path path = folder / PackageLayout::ManifestFileName(name, version);
          stored->path = path.string();
          if (auto bytes = base::files::ReadAll(path, PackageLayout::MAX_MANIFEST_BYTES)) {
            stored->bytes = std::make_shared<const std::string>(std::move(*bytes));
          }
          stored->signature = base::files::ReadAll(folder / PackageLayout::SignatureFileName(name, version),
                                                   PackageLayout::MAX_SIGNATURE_FILE_BYTES)
                                  .AsOptional();
          return 0;
        }));
    co_await reading;
    if (!stored->bytes) {
      self->Fail("version " + version + " of package " + name + " is not in the cache: cannot read " + stored->path);
      co_return;
    }
    // Checked when it arrived, under a key the app trusted then: any key it ever trusted will do.
    std::string key = package->publisherKey;
    if (stored->signature && !package->keys.Empty()) {
      key = package->keys.KnownSignerOf(*stored->bytes, *stored->signature).value_or(key);
    }
    tasks::Task<CheckedManifest> checking =
        CheckManifestBytesOnWorkers(stored->bytes, stored->signature, name, version, key, stored->path);
    CheckedManifest checked = co_await checking;
    if (!checked.manifest) {
      self->Fail("the stored manifest of version " + version + " of package " + name +
                 " is unusable: " + checked.error);
      co_return;
    }
    // The cache stored it under the scope this client asks for; one of another scope (a cache kept
    // across an app update to another version folder) is not this build's to run.
    if (!package->trustScope.empty() && checked.manifest->scope != package->trustScope) {
      self->Fail("the stored manifest of version " + version + " of package " + name + " was signed for the scope " +
                 (checked.manifest->scope.empty() ? std::string("(none)") : checked.manifest->scope) + ", not for " +
                 package->trustScope + ", which this client asks for");
      co_return;
    }
    if (!self->manifestDigest_.empty() && base::ToHex(checked.manifest->checksum) != self->manifestDigest_) {
      self->Fail("the stored manifest of version " + version + " of package " + name +
                 " is not the one this device launched that version with (its digest differs): an older manifest "
                 "put in its place is not gone back to");
      co_return;
    }
    found = checked.manifest;
    unsignedAccepted = checked.unsignedAccepted;
    foundKey = key;
  }

  // The version is remembered before it counts as active, as for a manifest from the server.
  auto error = std::make_shared<std::optional<std::string>>();
  tasks::CompletionSource<> written;
  const fs::path activePath = cache->ActiveVersionPath();
  cache->RunSerial(
      [error, activePath, version] {
        if (const base::Status written = base::files::WriteAtomically(activePath, version + "\n"); !written) {
          *error = written.ErrorText();
        }
        if (!*error && HOTLAUNCH_CRASH_POINT("rollback.after-version")) {
          *error = std::string("cannot write the active version: ") + std::strerror(errno);
        }
      },
      [written]() mutable { written.SetResult(); });
  tasks::Task<> writing = written.GetTask();
  co_await writing;
  if (*error) {
    self->Fail("cannot activate version " + version + " of package " + name + ": " + **error);
    co_return;
  }
  if (unsignedAccepted) package->WarnUnsignedOnce();
  package->activeManifest = std::move(found);
  if (!foundKey.empty()) package->publisherKey = std::move(foundKey);
  self->Succeed();
}

}  // namespace hotlaunch::package
