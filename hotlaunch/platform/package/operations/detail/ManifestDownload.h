#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {
class CacheStore;
struct PackageState;
}  // namespace hotlaunch::package

namespace hotlaunch::package::detail {

/// What the server gave for a version: the manifest's bytes, which passed the size cap and the
/// hash check while they arrived, and its signature when a publisher key asks for one.
struct DownloadedManifest {
  std::shared_ptr<const std::string> bytes;
  std::optional<std::string> signature;
  /// The file of the cache's manifest folder that the plain manifest streamed into
  /// ("<manifest>.part"), holding exactly bytes: stored, it is renamed into place. None for bytes
  /// that came in memory (the stored form) or without a cache.
  std::optional<std::filesystem::path> part;
  /// What the checksum line covers, hashed while the bytes arrived (when no version record named
  /// their hash), so that the manifest's checks need not hash them again.
  std::optional<ChecksumCover> cover;
};

/// Download: the manifest of version from the server. Its stored form first (the same bytes in a
/// fraction of the transfer, held to the record exactly as the plain file is); else the plain file
/// streamed into a temporary file and checked as it arrives (ManifestBodyCheck): it stops at the
/// signed version record's size (or at the cap without a record) and is refused, unread, when its
/// hash is not the one expected; the bytes it passed are kept as they arrive. The temporary file is
/// removed on failure (and without a cache); with a cache it stays as DownloadedManifest::part for
/// the store. The signature follows when a publisher key asks for one. The addresses are tried in
/// order, each within the time-out; bytes refused for what they are end the download at once.
tasks::Task<base::Result<DownloadedManifest>> DownloadManifest(std::shared_ptr<PackageState> package,
                                                               std::string version, std::optional<VersionRecord> record,
                                                               int timeoutSeconds);

/// Removes the file a download left for the store (DownloadedManifest::part), when its manifest is
/// not to be stored: a manifest that failed its checks or its judgement is never kept.
tasks::Task<> DiscardDownload(std::shared_ptr<CacheStore> cache, std::optional<std::filesystem::path> part);

/// Moves a verified download (DownloadedManifest::part) into place as the manifest at target of
/// the cache's manifest folder: the file is flushed to disk, renamed over target (a link planted
/// there removed first, never followed) and the folder flushed; the download is removed when the
/// move fails. Blocking: for the cache's disk work.
[[nodiscard]] base::Status MoveDownloadIntoPlace(const CacheStore& cache, const std::filesystem::path& part,
                                                 const std::filesystem::path& target);

}  // namespace hotlaunch::package::detail
