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
  std::error_code ec;
  if (!fs::exists(path, ec)) return cached;
  cached.exists = true;
  if (auto bytes = base::files::ReadAll(path, PackageLayout::MAX_MANIFEST_BYTES)) {
    cached.bytes = std::make_shared<const std::string>(std::move(*bytes));
  }
  cached.signature = base::files::ReadAll(folder / PackageLayout::SignatureFileName(packageName, version),
                                          PackageLayout::MAX_SIGNATURE_FILE_BYTES)
                         .AsOptional();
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
  if (bytes && signature && !keys.Empty()) {
    if (auto known = keys.KnownSignerOf(*bytes, *signature)) return std::move(*known);
  }
  return fallback;
}

}  // namespace hotlaunch::package::detail
