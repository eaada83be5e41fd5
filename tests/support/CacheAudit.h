#pragma once

#include <string>
#include <vector>

namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch::testing_support {

/// What is wrong with a package's cache folder after an operation has ended; empty when it is
/// sound. Sound means: every file the cache records exists with the size and SHA-256 that the
/// active manifest gives it; every other file under files/ is either a ".part" file (a partial
/// download, never recorded) or a whole content file whose bytes match its content address; no
/// ".tmp" file of an atomic write is left anywhere; the active manifest's file in manifests/ is the
/// one in force.
std::vector<std::string> AuditCache(const package::ResourcePackage& package);

}  // namespace hotlaunch::testing_support
