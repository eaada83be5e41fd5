#include "tools/ManifestFile.h"

#include <cstdio>

#include <hotlaunch/package/StoredManifest.h>
#include "tools/Origin.h"

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;
}

std::shared_ptr<const package::PackageManifest> LoadManifest(const std::string& verb, const std::string& pathOrUrl) {
  const Origin::Read read = ReadFileOrUrl(pathOrUrl, MAX_MANIFEST_BYTES);
  if (!read.bytes) {
    std::fprintf(stderr, "hotlaunch %s: %s is %s\n", verb.c_str(), pathOrUrl.c_str(), read.error.c_str());
    return nullptr;
  }
  // A manifest's stored form reads as the manifest it holds.
  auto bytes = package::ManifestBytesOf(std::move(*read.bytes), MAX_MANIFEST_BYTES);
  if (!bytes) {
    std::fprintf(stderr, "hotlaunch %s: %s: %s\n", verb.c_str(), pathOrUrl.c_str(), bytes.ErrorText().c_str());
    return nullptr;
  }
  auto parsed = package::PackageManifest::Parse(*bytes);
  if (!parsed.manifest) std::fprintf(stderr, "hotlaunch %s: %s: %s\n", verb.c_str(), pathOrUrl.c_str(), parsed.error.c_str());
  return parsed.manifest;
}

}  // namespace tools
