#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::render {

/// The PNG encoding of an 8-bit RGBA image, rows from the top, width × height × 4 bytes.
[[nodiscard]] base::Result<std::string> EncodePng(std::span<const std::uint8_t> rgba, int width, int height);

/// Writes an RGBA image as a PNG file, atomically: the file appears whole or not at all.
[[nodiscard]] base::Status WritePng(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, int width,
                                    int height);

/// An RGBA image read back from a PNG file (for tests and tools that check screenshots).
struct Image {
  int width = 0;
  int height = 0;
  std::string rgba;  // width × height × 4 bytes, rows from the top

  /// The pixel at (x, y) from the top left, as 0xRRGGBBAA.
  std::uint32_t At(int x, int y) const;
};

/// Reads a PNG file of at most maxPixels pixels into 8-bit RGBA.
[[nodiscard]] base::Result<Image> ReadPng(const std::filesystem::path& path, long long maxPixels = 64LL << 20);

}  // namespace hotlaunch::render
