#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/package/StoredForms.h"

namespace package {

/// What `hotlaunch pack` builds: the content layout of one package version from a folder.
struct PackOptions {
  std::string packageName;
  std::string version;
  std::filesystem::path input;   // every regular file under it becomes an asset; its location is the relative path
  std::filesystem::path output;  // receives <package>.version, the manifest, its signature and the content files
  std::optional<std::string> secretKeyPem;  // signs the manifest when set
  /// The manifest's sequence number (at least 1). Without it, pack derives one from the output
  /// folder: the sequence of this version's manifest when the folder already holds it (re-packing
  /// one version keeps its number, so it stays byte for byte the same), otherwise one more than the
  /// highest sequence of the package's manifests there (1 for an empty folder). A publisher that
  /// packs each version into a fresh folder passes it explicitly.
  std::optional<std::uint64_t> sequence;
  /// The zstd level of the stored forms and deltas (1 to 22). A file gets a compressed stored form
  /// only when that saves at least 5 % of it; every file is also kept as it is, under its own name,
  /// for the built-in copy and the web play mode, which read files directly.
  int compressionLevel = DEFAULT_PACK_LEVEL;
  /// Pack outputs of earlier versions. Each asset whose bytes changed since one of them gets a
  /// delta from its earlier file, kept when it is clearly smaller than the file's stored form.
  std::vector<std::filesystem::path> bases;
};

struct PackResult {
  std::string error;  // empty on success
  std::size_t assetCount = 0;
  std::size_t fileCount = 0;     // distinct contents
  std::size_t filesWritten = 0;  // content files that were not already in place
  std::int64_t totalBytes = 0;
  std::string manifestFileName;
  std::uint64_t sequence = 0;  // the sequence number written into the manifest
  std::size_t filesCompressed = 0;  // files with a compressed stored form
  std::int64_t storedBytes = 0;     // what a client without any file downloads
  std::size_t deltaCount = 0;
  std::int64_t deltaBytes = 0;
};

/// Packs a folder. The same folder always gives the same bytes (names, manifest, signature), so
/// re-packing an unchanged folder changes no file. Content files and the manifest are written
/// atomically; the version file is written last, so a server that is being updated keeps naming a
/// complete manifest. Blocking.
[[nodiscard]] PackResult PackFolder(const PackOptions& options);

}  // namespace package
