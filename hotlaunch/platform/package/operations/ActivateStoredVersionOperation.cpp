#include <hotlaunch/platform/package/operations/ActivateStoredVersionOperation.h>

#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/operations/detail/CachedManifest.h>
#include <hotlaunch/platform/package/operations/detail/OnDisk.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

/// The manifest to go back to, with the key it was checked under.
struct StoredChoice {
  std::shared_ptr<const PackageManifest> manifest;
  std::string key;  // empty for the built-in copy: the key stays
  bool unsignedAccepted = false;
};

/// The manifest the cache stored for version, checked again (entries, signature under any key the
/// app ever trusted), of the scope the package asks for and, with a digest, the one launched.
tasks::Task<base::Result<StoredChoice>> CheckStoredManifest(std::shared_ptr<PackageState> package, std::string version,
                                                            std::string manifestDigest) {
  const std::string& name = package->name;
  tasks::Task<detail::CachedManifest> reading =
      detail::CachedManifest::Read(package->cache->ManifestFolder(), name, version);
  const detail::CachedManifest stored = co_await reading;
  if (!stored.bytes) {
    co_return stored.read.Failure().Context("version " + version + " of package " + name + " is not in the cache");
  }
  // Checked when it arrived, under a key the app trusted then: any key it ever trusted will do.
  const std::string key = stored.SignerAmong(package->keys, package->publisherKey);
  tasks::Task<CheckedManifest> checking =
      CheckManifestBytesOnWorkers(stored.bytes, stored.signature, name, version, key, stored.path);
  CheckedManifest checked = co_await checking;
  const std::string refused = "the stored manifest of version " + version + " of package " + name;
  if (!checked) co_return base::Error{refused + " is unusable: " + checked.ErrorText()};
  // The cache stored it under the scope this client asks for; one of another scope (a cache kept
  // across an app update to another version folder) is not this build's to run.
  if (!package->trustScope.empty() && checked->manifest->scope != package->trustScope) {
    co_return base::Error{refused + " was signed for the scope " +
                          (checked->manifest->scope.empty() ? std::string("(none)") : checked->manifest->scope) +
                          ", not for " + package->trustScope + ", which this client asks for"};
  }
  if (!manifestDigest.empty() && base::ToHex(checked->manifest->checksum) != manifestDigest) {
    co_return base::Error{refused +
                          " is not the one this device launched that version with (its digest differs): an older "
                          "manifest put in its place is not gone back to"};
  }
  co_return StoredChoice{checked->manifest, key, checked->unsignedAccepted};
}

/// Writes the active version atomically, in order with the cache's other disk work.
tasks::Task<base::Status> RememberActiveVersion(std::shared_ptr<CacheStore> cache, std::string version) {
  auto error = std::make_shared<std::optional<std::string>>();
  const fs::path activePath = cache->ActiveVersionPath();
  tasks::Task<> writing = detail::OnDisk(cache, [error, activePath, version] {
    if (const base::Status written = base::files::WriteAtomically(activePath, version + "\n"); !written) {
      *error = written.ErrorText();
    }
    if (!*error && HOTLAUNCH_CRASH_POINT("rollback.after-version")) {
      *error = std::string("cannot write the active version: ") + std::strerror(errno);
    }
  });
  co_await writing;
  if (*error) co_return base::Error{std::move(**error)};
  co_return base::Status();
}

}  // namespace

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

  StoredChoice choice;
  if (package->builtinManifest && package->builtinManifest->packageVersion == version) {
    choice.manifest = package->builtinManifest;
  } else {
    tasks::Task<base::Result<StoredChoice>> checking = CheckStoredManifest(package, version, self->manifestDigest_);
    base::Result<StoredChoice> checked = co_await checking;
    if (!checked) {
      self->Fail(checked.ErrorText());
      co_return;
    }
    choice = std::move(*checked);
  }

  // The version is remembered before it counts as active, as for a manifest from the server.
  tasks::Task<base::Status> remembering = RememberActiveVersion(package->cache, version);
  if (const base::Status remembered = co_await remembering; !remembered) {
    self->Fail("cannot activate version " + version + " of package " + name + ": " + remembered.ErrorText());
    co_return;
  }
  if (choice.unsignedAccepted) package->WarnUnsignedOnce();
  package->activeManifest = std::move(choice.manifest);
  if (!choice.key.empty()) package->publisherKey = std::move(choice.key);
  self->Succeed();
}

}  // namespace hotlaunch::package
