#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/NameIndex.h>

namespace hotlaunch::package {

/// How a file's bytes are stored on the content server.
enum class FileEncoding {
  Plain,  // as they are
  Zstd,   // one zstd frame
};

/// A zstd frame that rebuilds a file from an earlier version of it (the base), which the frame
/// uses as its dictionary.
struct ManifestDelta {
  std::string baseFileName;
  std::int64_t baseSize = 0;
  base::Sha256Digest baseSha256{};
  std::string name;  // the delta's own file on the content server
  std::int64_t size = 0;
};

/// One content file of a package. Files are content-addressed: two assets with equal bytes share
/// one file.
struct ManifestFile {
  std::string fileName;  // "<sha256>.<ext>" as packed; any plain name that passes CheckFileName
  std::int64_t size = 0;
  base::Sha256Digest sha256{};
  std::vector<std::string> tags;
  /// The stored form, when it is not the file itself: the name, size and encoding of what a
  /// client downloads instead. size and sha256 stay those of the decoded bytes, which name the
  /// file in every cache.
  std::string storedName;
  std::int64_t storedSize = 0;
  FileEncoding encoding = FileEncoding::Plain;
  /// Deltas from earlier versions of the file, at most one per base.
  std::vector<ManifestDelta> deltas;

  const std::string& StoredName() const { return storedName.empty() ? fileName : storedName; }
  std::int64_t StoredSize() const { return storedName.empty() ? size : storedSize; }
};

/// One asset: its address (location) and the file that holds its bytes.
struct ManifestAsset {
  std::string location;
  std::uint32_t file = 0;  // index into the manifest's files
};

/// The list of a package version's assets and files.
///
/// The text form, one record a line, every line ending in '\n':
///   hotlaunch-manifest 1            (2 when the manifest has a scope or transfer sections)
///   package <name>
///   version <version>
///   sequence <n>                    (only when n > 0)
///   scope <tag>/<version folder>    (format 2 only, when the manifest has a scope)
///   files <count>
///   <file name> TAB <size> TAB <sha256 hex> TAB <tags, comma-separated, may be empty>   (count lines)
///   assets <count>
///   <location> TAB <file index>                                                          (count lines)
///   stored <count>                  (format 2 only, with the deltas section: the transfer sections)
///   <file index> TAB <stored name> TAB <stored size> TAB zstd                             (count lines)
///   deltas <count>
///   <file index> TAB <base file name> TAB <base size> TAB <base sha256 hex> TAB <delta name> TAB <delta size>
///   checksum <sha256 hex of every byte before this line>
/// Format 2 ("hotlaunch-manifest 2") is written only when the manifest has a scope, or a file has
/// a stored form or a delta (then the transfer sections follow the assets); a manifest with neither
/// keeps format 1 and its bytes, so that a plain package stays readable by every client, and a
/// client that knows only format 1 refuses one it could not check or decode.
/// The sequence number rises with every publication of the package and is covered by the
/// signature, so that a client can refuse an older signed manifest replayed to it; a manifest
/// without the line has sequence 0. The scope binds the manifest to the content address it was
/// published for (the build's tag and the version folder), also covered by the signature, so that
/// a client refuses a manifest signed by the same key for another tag or app version.
/// It parses in one pass with no allocation per byte, and the same content always gives the
/// same bytes, so re-packing an unchanged folder changes nothing.
class PackageManifest {
 public:
  PackageManifest() = default;
  PackageManifest(PackageManifest&&) = default;
  PackageManifest& operator=(PackageManifest&&) = default;
  PackageManifest(const PackageManifest&) = delete;
  PackageManifest& operator=(const PackageManifest&) = delete;

  std::string packageName;
  std::string packageVersion;
  std::uint64_t sequence = 0;
  std::string scope;  // empty: published for no particular scope
  /// The checksum line of the bytes it was parsed from (the SHA-256 of all before it), which names
  /// those bytes; zero for a manifest built in memory.
  base::Sha256Digest checksum{};
  std::vector<ManifestFile> files;
  std::vector<ManifestAsset> assets;

  /// Parses and checks every entry. Any bad entry rejects the whole manifest with one error
  /// (Invalid), "manifest line <n>: <why>".
  using ParseResult = base::Result<std::shared_ptr<const PackageManifest>>;
  [[nodiscard]] static ParseResult Parse(std::string_view bytes);

  /// The checksum line's claim, for a caller that hashes the bytes it covers on another thread
  /// meanwhile. When pending, the caller must compare before it takes the parse's outcome: a
  /// mismatch is the error then (ChecksumMismatchError), as Parse would report it.
  struct PendingChecksum {
    bool pending = false;
    std::size_t coveredBytes = 0;  // the digest is of bytes [0, coveredBytes): all before the last line
    base::Sha256Digest expected{};
    std::size_t line = 0;  // of the checksum line, for the error text
  };
  /// Parse, except that the checksum comparison is left to the caller (see PendingChecksum).
  [[nodiscard]] static ParseResult ParseLeavingChecksum(std::string_view bytes, PendingChecksum& checksum);
  static std::string ChecksumMismatchError(const PendingChecksum& checksum);
  /// Where the bytes' last line starts (what a well-formed manifest's checksum covers), or none
  /// when the bytes do not end with a line break.
  static std::optional<std::size_t> LastLineStart(std::string_view bytes);

  /// Checks entries and builds the lookup tables; for manifests built in memory (pack, editor
  /// simulation). Fails with the first bad entry.
  [[nodiscard]] base::Status Finalize();

  /// The text form (see above). Files and assets are written in the order they are held.
  std::string Serialize() const;

  const ManifestAsset* FindAsset(std::string_view location) const;
  const ManifestFile* FindFile(std::string_view fileName) const;
  const ManifestFile& FileOf(const ManifestAsset& asset) const { return files[asset.file]; }

  std::int64_t TotalSize() const;
  /// Bytes a client without any cached file downloads: the stored sizes.
  std::int64_t TotalStoredSize() const;

 private:
  static ParseResult ParseText(std::string_view bytes, PendingChecksum* leaveChecksum);
  /// Fills the lookup tables from the names' hashes (NameIndex::Hash, one per file and asset).
  [[nodiscard]] base::Status BuildIndex(const std::vector<std::uint64_t>& fileHashes,
                                        const std::vector<std::uint64_t>& assetHashes);

  // Positions in assets and files by location and file name.
  NameIndex assetIndex_;
  NameIndex fileIndex_;
};

/// Whether a manifest's bytes carry a valid detached signature under a public key (hex).
[[nodiscard]] bool VerifyManifestSignature(std::string_view publicKeyHex, std::string_view manifestBytes,
                                           std::string_view signatureText);

}  // namespace hotlaunch::package
