#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hotlaunch::hotload {

/// How a metadata image relates to the ahead-of-time compiled assembly of the same name in the app.
enum class HomologousImageMode {
  /// The image is the very assembly the app was compiled with.
  Consistent = 0,
  /// The image may carry more than the app's assembly (a newer build of it).
  SuperSet = 1,
};

/// The result of handing the runtime a metadata image.
enum class LoadImageErrorCode {
  Ok = 0,
  /// Empty bytes, a wrong magic, a truncated or corrupted image.
  BadImageFormat,
  /// The magic is right but the format version is one this runtime does not read.
  UnsupportedFormatVersion,
  /// The mode is neither Consistent nor SuperSet.
  InvalidHomologousMode,
  /// Metadata of this assembly was already supplemented in this process; the first stays.
  AssemblyAlreadyLoaded,
};

/// The runtime's names of the codes: "OK", "BAD_IMAGE_FORMAT", "UNSUPPORTED_FORMAT_VERSION",
/// "INVALID_HOMOLOGOUS_MODE", "ASSEMBLY_ALREADY_LOADED".
std::string_view ErrorCodeName(LoadImageErrorCode code);
/// The runtime's names of the modes: "Consistent", "SuperSet".
std::string_view ModeName(HomologousImageMode mode);

/// The supplementary metadata of one ahead-of-time compiled assembly: the assembly it belongs to and
/// the entries it supplies (generic instantiations and method bodies the compiled app lacks).
///
/// Binary form, little-endian:
///
///     magic "HLAOTIMG" (8 bytes) | version u16 = 1 | flags u16 = 0 | payload size u32 | payload CRC-32 u32
///     payload: name length u16 | name | entry count u32 | per entry: length u16 | text
///
/// The name is 1 to 255 characters of letters, digits, '.', '-' and '_'; an entry is 1 to 65535 bytes.
struct AotImage {
  std::string assemblyName;
  std::vector<std::string> entries;

  friend bool operator==(const AotImage&, const AotImage&) = default;
};

inline constexpr std::string_view AOT_IMAGE_MAGIC = "HLAOTIMG";
inline constexpr std::uint16_t AOT_IMAGE_VERSION = 1;

/// The binary form of an image; throws std::invalid_argument for a name or an entry it cannot carry.
std::string EncodeAotImage(const AotImage& image);

/// Reads an image. Gives Ok and fills image, or BadImageFormat or UnsupportedFormatVersion and
/// leaves image alone.
[[nodiscard]] LoadImageErrorCode DecodeAotImage(std::string_view bytes, AotImage& image);

/// The CRC-32 (IEEE 802.3, as zlib computes it) of bytes.
std::uint32_t Crc32(std::string_view bytes);

}  // namespace hotlaunch::hotload
