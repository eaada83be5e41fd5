/*
 * Loads a manifest for a verb in three steps: read the bytes from a path or address, unwrap a
 * stored form, then parse. A failed read or unwrap prints one line under the verb's name and gives
 * null.
 */
#include "tools/ManifestFile.h"

#include <cstdio>

#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include "tools/Origin.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {
// Passed as the limit twice: for the bytes read and for the manifest unwrapped from a stored form.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;
}

std::shared_ptr<const package::PackageManifest> LoadManifest(const std::string& verb, const std::string& pathOrUrl) {
  const base::Result<std::string> read = ReadFileOrUrl(pathOrUrl, MAX_MANIFEST_BYTES);
  if (!read) {
    std::fprintf(stderr, "hotlaunch %s: %s is %s\n", verb.c_str(), Printable(pathOrUrl).c_str(),
                 Printable(read.ErrorText()).c_str());
    return nullptr;
  }
  // A manifest's stored form reads as the manifest it holds.
  auto bytes = package::ManifestBytesOf(std::move(*read), MAX_MANIFEST_BYTES);
  if (!bytes) {
    std::fprintf(stderr, "hotlaunch %s: %s: %s\n", verb.c_str(), Printable(pathOrUrl).c_str(),
                 Printable(bytes.ErrorText()).c_str());
    return nullptr;
  }
  auto parsed = package::PackageManifest::Parse(*bytes);
  if (!parsed) {
    std::fprintf(stderr, "hotlaunch %s: %s: %s\n", verb.c_str(), Printable(pathOrUrl).c_str(),
                 Printable(parsed.ErrorText()).c_str());
  }
  return *parsed;
}

}  // namespace hotlaunch::tools
