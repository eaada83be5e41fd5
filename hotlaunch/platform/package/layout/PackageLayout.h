#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>

namespace hotlaunch::package {

/// The resource manager's own folder inside the app's streaming assets and inside the persistent
/// data folder: "<StreamingAssets>/hotlaunch/<package>" holds the built-in copy of a package.
inline constexpr const char* MANAGER_FOLDER_NAME = "hotlaunch";

/// Largest file a manifest may list (16 GiB), longest location and file name.
inline constexpr std::int64_t MAX_FILE_SIZE = std::int64_t{16} << 30;
inline constexpr std::size_t MAX_LOCATION_LENGTH = 1024;
/// Room a content file's name leaves for the suffixes the cache appends to it on disk (".part",
/// ".tmp" and the like) within the 255 bytes a file name may have: a longer name could be listed
/// but never stored.
inline constexpr std::size_t CACHE_SUFFIX_RESERVE = 32;
inline constexpr std::size_t MAX_FILE_NAME_LENGTH = 255 - CACHE_SUFFIX_RESERVE;

/// Names of the files of one package, the same in every place that holds it (content server,
/// built-in folder, pack output):
///   <package>.version, <package>_<version>.manifest, <package>_<version>.manifest.sig,
///   <sha256>.<ext> for the content files.
class PackageLayout {
 public:
  /// The most a client reads of a version file, a manifest and a manifest's signature, from a
  /// server or from its own cache.
  static constexpr std::size_t MAX_VERSION_FILE_BYTES = 4096;
  static constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{512} << 20;
  static constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = 4096;

  static std::string VersionFileName(std::string_view packageName);
  static std::string ManifestFileName(std::string_view packageName, std::string_view version);
  static std::string SignatureFileName(std::string_view packageName, std::string_view version);
  /// "<package>.version.record": the signed record beside the version file (VersionRecord).
  static std::string VersionRecordFileName(std::string_view packageName);
  /// "<sha256 hex>.<ext>", or the bare hex when the extension is empty.
  static std::string ContentFileName(const base::Sha256Digest& digest, std::string_view extension);
  /// The lower-cased extension of a location's last segment when it is short and plain
  /// (letters and digits, at most 16); otherwise empty.
  static std::string ExtensionOf(std::string_view location);

  /// The built-in folder of a package: <StreamingAssets>/hotlaunch/<package>.
  static std::filesystem::path BuiltinFolder(std::string_view packageName);
  /// The cache folder of a package: <PersistentData>/hotlaunch/<package>.
  static std::filesystem::path CacheFolder(std::string_view packageName);
};

/// Checks of names that come from outside (manifests, servers, command lines). Each fails with one
/// error text when the name is not acceptable.

/// A package name or version: 1 to 64 of [A-Za-z0-9._-], not starting with '.', without "..".
/// Both become parts of file names, so nothing else is accepted.
[[nodiscard]] base::Status CheckPackageName(std::string_view name);
[[nodiscard]] base::Status CheckPackageVersion(std::string_view version);
/// An asset location: a relative path with '/' separators; not absolute, no "..", no backslash,
/// no NUL or other control character, no empty or "." segment, at most MAX_LOCATION_LENGTH bytes.
[[nodiscard]] base::Status CheckLocation(std::string_view location);
/// A content file name: one plain name (no '/'), the same rules otherwise, at most
/// MAX_FILE_NAME_LENGTH bytes, and not ending with the cache's own ".part" or ".tmp".
[[nodiscard]] base::Status CheckFileName(std::string_view fileName);

}  // namespace hotlaunch::package
