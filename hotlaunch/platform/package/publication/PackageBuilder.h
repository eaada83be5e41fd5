#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>

namespace hotlaunch::package {

/// The names pack leaves out unless told otherwise: what file managers and version control leave
/// in a folder (".DS_Store", "Thumbs.db", ".gitkeep", ".git/" and the like), which no game reads.
std::vector<std::string> DefaultPackExcludes();

/// Whether a location is left out by one of the patterns (shell wildcards matched against the
/// whole location and against each of its segments: "*.psd", ".git", "art/raw/*").
bool IsExcluded(std::string_view location, const std::vector<std::string>& patterns);

/// What `hotlaunch pack` builds: the content layout of one package version from a folder.
struct PackOptions {
  std::string packageName;
  std::string version;
  std::filesystem::path input;   // every regular file under it becomes an asset; its location is the relative path
  std::filesystem::path output;  // receives <package>.version, the manifest, its signature and the content files
  std::optional<std::string> secretKeyPem;  // signs the manifest when set
  /// The manifest's sequence number (at least 1), which must rise above every other version's
  /// in the output folder. Without it, pack derives one that rises also across fresh folders:
  /// the sequence of this version's manifest when the folder already holds it (re-packing one
  /// version keeps its number, so it stays byte for byte the same), otherwise the larger of one
  /// more than the highest sequence of the package's manifests there and the current time in
  /// milliseconds since 1970.
  std::optional<std::uint64_t> sequence;
  /// The scope the manifest and its version record are signed for, "<tag>/<version folder>" of
  /// the content address that serves them. Without it, the output folder's path gives it when it
  /// has the content server's layout (".../patch/<tag>/<version folder>/..."); otherwise none.
  std::optional<std::string> scope;
  /// How long the signed version record is current (written only when signing).
  std::chrono::seconds recordLifetime = std::chrono::seconds(7 * 24 * 3600);
  /// The clock of the record's issue time (and, times 1000, of the sequence default), in seconds
  /// since 1970; none reads the system clock.
  std::optional<std::int64_t> now;
  /// The zstd level of the compressed stored forms (1 to 22). A file gets one only when that saves
  /// at least 5 % of it; every file is also kept as it is, under its own name, for the built-in
  /// copy and the web play mode, which read files directly.
  int compressionLevel = DEFAULT_PACK_LEVEL;
  /// The zstd level of the deltas (1 to 22).
  int deltaLevel = DEFAULT_DELTA_LEVEL;
  /// Pack outputs of earlier versions. Each asset whose bytes changed since one of them gets a
  /// delta from its earlier file, kept when it is clearly smaller than the file's stored form.
  std::vector<std::filesystem::path> bases;
  /// Locations left out (see IsExcluded).
  std::vector<std::string> exclude = DefaultPackExcludes();
  /// Called as files are packed (from the packing threads, one call at a time): files and bytes
  /// done so far, of the totals.
  std::function<void(std::size_t files, std::size_t totalFiles, std::int64_t bytes, std::int64_t totalBytes)> progress;
};

/// What a successful pack wrote.
struct PackResult {
  std::size_t assetCount = 0;
  std::size_t fileCount = 0;     // distinct contents
  std::size_t filesWritten = 0;  // content files that were not already in place
  std::int64_t totalBytes = 0;
  std::string manifestFileName;
  std::size_t storedManifestBytes = 0;  // the manifest's stored form, as clients fetch it
  std::uint64_t sequence = 0;           // the sequence number written into the manifest
  std::string scope;                    // the scope written into the manifest, or empty
  std::int64_t recordExpires = 0;       // when the version record expires (0 without one)
  std::size_t filesCompressed = 0;      // files with a compressed stored form
  std::int64_t storedBytes = 0;         // what a client without any file downloads
  std::size_t deltaCount = 0;
  std::int64_t deltaBytes = 0;
  std::size_t excluded = 0;  // files left out by the exclude patterns
};

/// Packs a folder. The same folder always gives the same bytes (names, manifest, signature), so
/// re-packing an unchanged folder changes no file. A version the output holds already is never
/// written again with other content (its manifest may be published): that is refused before
/// anything is written, as is every file that cannot be packed (all of them named at once). Content files and the manifest are written
/// atomically; the version file is written last, so a server that is being updated keeps naming a
/// complete manifest. Blocking.
[[nodiscard]] base::Result<PackResult> PackFolder(const PackOptions& options);

}  // namespace hotlaunch::package
