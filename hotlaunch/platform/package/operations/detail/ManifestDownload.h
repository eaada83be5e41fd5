#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {
struct PackageState;
}

namespace hotlaunch::package::detail {

/// What the server gave for a version: the manifest's bytes, which passed the size cap and the
/// hash check while they arrived, and its signature when a publisher key asks for one.
struct DownloadedManifest {
  std::shared_ptr<const std::string> bytes;
  std::optional<std::string> signature;
};

/// Download: the manifest of version from the server. Its stored form first (the same bytes in a
/// fraction of the transfer, held to the record exactly as the plain file is); else the plain file
/// streamed into a temporary file and checked as it arrives (ManifestBodyCheck): it stops at the
/// signed version record's size (or at the cap without a record) and is refused, unread, when its
/// hash is not the one expected. Only then are its bytes read; the temporary file is removed in
/// every case. The signature follows when a publisher key asks for one. The addresses are tried
/// in order, each within the time-out; bytes refused for what they are end the download at once.
tasks::Task<base::Result<DownloadedManifest>> DownloadManifest(std::shared_ptr<PackageState> package,
                                                               std::string version, std::optional<VersionRecord> record,
                                                               int timeoutSeconds);

}  // namespace hotlaunch::package::detail
