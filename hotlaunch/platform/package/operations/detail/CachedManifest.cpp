/*
 * Loads a kept manifest and its signature from disk and picks the key to check them with. Read
 * runs ReadBlocking on a worker, and failures come back inside the returned struct, in its read
 * status. The bytes are set last, once both files are settled, so their presence means that
 * nothing failed but perhaps a signature file that does not exist.
 */
#include <hotlaunch/platform/package/operations/detail/CachedManifest.h>

#include <functional>
#include <system_error>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package::detail {

namespace fs = std::filesystem;

CachedManifest CachedManifest::ReadBlocking(const fs::path& folder, const std::string& packageName,
                                            const std::string& version) {
  CachedManifest cached;
  const fs::path path = folder / PackageLayout::ManifestFileName(packageName, version);
  cached.path = path.string();
  base::Result<std::string> bytes = base::files::ReadAll(path, PackageLayout::MAX_MANIFEST_BYTES);
  if (!bytes) {
    // A failure other than NotFound leaves exists true, so a manifest that is there but unreadable
    // is told apart from an absent one.
    cached.exists = bytes.Kind() != base::ErrorKind::NotFound;
    cached.read = std::move(bytes).Failure();
    return cached;
  }
  cached.exists = true;
  base::Result<std::string> signature = base::files::ReadAll(
      folder / PackageLayout::SignatureFileName(packageName, version), PackageLayout::MAX_SIGNATURE_FILE_BYTES);
  if (signature) {
    cached.signature = std::move(*signature);
  } else if (signature.Kind() != base::ErrorKind::NotFound) {
    // The bytes are still unset here, so an unreadable signature withholds the manifest too,
    // although exists stays true.
    cached.read = std::move(signature).Failure().Context("the manifest's signature");
    return cached;
  }
  cached.bytes = std::make_shared<const std::string>(std::move(*bytes));
  return cached;
}

tasks::Task<CachedManifest> CachedManifest::Read(fs::path folder, std::string packageName, std::string version) {
  tasks::Task<CachedManifest> reading =
      tasks::WorkerPool::Current().Run<CachedManifest>(std::function<CachedManifest()>(
          [folder = std::move(folder), packageName = std::move(packageName), version = std::move(version)] {
            return ReadBlocking(folder, packageName, version);
          }));
  CachedManifest cached = co_await reading;
  co_return cached;
}

std::string CachedManifest::SignerAmong(const PublisherKeySet& keys, std::string fallback) const {
  // Without bytes, a signature or any keys there is nothing to match, and fallback is returned
  // unchanged.
  if (bytes && signature && !keys.Empty()) {
    if (auto known = keys.KnownSignerOf(*bytes, *signature)) return std::move(*known);
  }
  return fallback;
}

}  // namespace hotlaunch::package::detail
