#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/package/manifest/PackageManifest.h>

namespace hotlaunch::tools {

/// A manifest named by a path or an address, parsed with every check; none after printing why
/// to standard error (verb names the command in the message).
std::shared_ptr<const package::PackageManifest> LoadManifest(const std::string& verb, const std::string& pathOrUrl);

}  // namespace hotlaunch::tools
