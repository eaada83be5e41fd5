#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

// A manifest travels in its stored form: one zstd frame of its bytes, beside the manifest file as
// "<manifest>.zst". The signature and the version record are over the manifest's own bytes, so a
// client decodes the frame and checks what it decoded exactly as it checks a plain manifest; a
// client that knows nothing of the stored form asks for the plain file, which stays published.

/// The zstd level of a manifest's stored form: a manifest is packed once and fetched by every
/// player, and digests in hex compress well only at high levels.
inline constexpr int STORED_MANIFEST_LEVEL = 19;

/// The file name of a manifest's stored form, for the manifest's own file name.
std::string StoredManifestFileName(std::string_view manifestFileName);

/// The largest stored form of a manifest of manifestBytes.
std::uint64_t StoredManifestBound(std::uint64_t manifestBytes);

/// The stored form of manifest bytes.
[[nodiscard]] base::Result<std::string> EncodeStoredManifest(std::string_view manifestBytes);

/// The manifest bytes a stored form holds: exactly one zstd frame that names its decoded size,
/// at most maxBytes, and decodes to exactly that; anything else is refused with its reason.
[[nodiscard]] base::Result<std::string> DecodeStoredManifest(std::string_view frame, std::uint64_t maxBytes);

/// Whether bytes begin as a stored form does (a zstd frame), and so are no manifest text.
bool LooksStored(std::string_view bytes);

/// The manifest bytes of a file or an answer that holds a manifest in either form: a stored form
/// decoded (at most maxBytes), plain bytes as they are.
[[nodiscard]] base::Result<std::string> ManifestBytesOf(std::string bytes, std::uint64_t maxBytes);

}  // namespace hotlaunch::package
