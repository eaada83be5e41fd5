#pragma once

#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/operations/PackageState.h>

namespace hotlaunch::package {

/// The state behind a package (its manifests, cache, keys and floors), which a game does not see:
/// for the library's own parts, the host, the tools and the tests. Main thread only.
PackageState& PackageStateOf(ResourcePackage& package);
const PackageState& PackageStateOf(const ResourcePackage& package);

}  // namespace hotlaunch::package
