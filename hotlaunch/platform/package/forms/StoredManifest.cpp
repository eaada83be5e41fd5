/*
 * Turns manifest bytes into a single zstd frame and back, and accepts a manifest in either form.
 * Encoding passes straight to CompressBytes at a fixed level. Decoding checks the frame from the
 * outside in: leading magic, extent, declared size, and only then the content. ManifestBytesOf
 * picks the path by the first four bytes alone, so plain text never reaches the decoder. No state
 * is kept between calls.
 */
#include <hotlaunch/platform/package/forms/StoredManifest.h>

#include <zstd.h>

#include <memory>

#include <hotlaunch/platform/package/forms/StoredForms.h>

namespace hotlaunch::package {

namespace {

/// The largest window a stored manifest may ask for: 512 MiB, the largest manifest taken. The
/// frame is decoded in one call into a buffer of its declared size, so no window is allocated.
constexpr int MAX_WINDOW_LOG = 29;

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::string StoredManifestFileName(std::string_view manifestFileName) { return std::string(manifestFileName) + ".zst"; }

// zstd's worst case for incompressible input: 1 MiB (1048576 bytes) gives 1048576 + 4096 =
// 1052672.
std::uint64_t StoredManifestBound(std::uint64_t manifestBytes) { return ZSTD_COMPRESSBOUND(manifestBytes); }

base::Result<std::string> EncodeStoredManifest(std::string_view manifestBytes) {
  return CompressBytes(manifestBytes, STORED_MANIFEST_LEVEL);
}

// The zstd magic number 0xFD2FB528 in little-endian order. The casts matter where char is signed:
// 0xB5 would otherwise compare as a negative number and never match. Input under four bytes counts
// as plain.
bool LooksStored(std::string_view bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x28 &&
         static_cast<unsigned char>(bytes[1]) == 0xB5 && static_cast<unsigned char>(bytes[2]) == 0x2F &&
         static_cast<unsigned char>(bytes[3]) == 0xFD;
}

base::Result<std::string> DecodeStoredManifest(std::string_view frame, std::uint64_t maxBytes) {
  if (!LooksStored(frame)) return base::Error{"the stored manifest is not a zstd frame"};
  // Walks the block headers without decoding, so a truncated frame fails here, before any output
  // is allocated.
  const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frameSize))
    return base::Error{std::string("the stored manifest is damaged: ") + ZSTD_getErrorName(frameSize)};
  // ZSTD_decompressDCtx would go on to decode a second frame appended to the first, while the
  // declared size below covers only the first.
  if (frameSize != frame.size()) return base::Error{"the stored manifest has bytes after its frame"};
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    return base::Error{"the stored manifest does not name its decoded size"};
  }
  // The declared size comes from the input itself, so it is held to the limit before it sizes the
  // buffer.
  if (declared > maxBytes) {
    return base::Error{"the stored manifest decodes to " + std::to_string(declared) +
                       " bytes, more than the limit of " + std::to_string(maxBytes)};
  }
  std::unique_ptr<ZSTD_DCtx, DecoderDeleter> context(ZSTD_createDCtx());
  if (!context) return base::Error{"cannot create a zstd decoder"};
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
  std::string bytes(static_cast<std::size_t>(declared), '\0');
  const std::size_t decoded =
      ZSTD_decompressDCtx(context.get(), bytes.data(), bytes.size(), frame.data(), frame.size());
  if (ZSTD_isError(decoded))
    return base::Error{std::string("the stored manifest is damaged: ") + ZSTD_getErrorName(decoded)};
  if (decoded != bytes.size()) {
    return base::Error{"the stored manifest decodes to " + std::to_string(decoded) + " bytes, not the " +
                       std::to_string(declared) + " it names"};
  }
  return bytes;
}

base::Result<std::string> ManifestBytesOf(std::string bytes, std::uint64_t maxBytes) {
  if (!LooksStored(bytes)) return bytes;
  return DecodeStoredManifest(bytes, maxBytes);
}

}  // namespace hotlaunch::package
