/*
 * Converts between 8-bit RGBA pixels and PNG data with libpng's simplified interface, and moves
 * the PNG bytes to and from files. WritePng encodes fully in memory before it touches the file, so
 * an encoding error leaves the path as it was. Failures carry libpng's own message.
 */
#include <hotlaunch/platform/render/PngFile.h>

#include <png.h>

#include <cstring>

#include <hotlaunch/platform/base/Files.h>

namespace hotlaunch::render {

base::Result<std::string> EncodePng(std::span<const std::uint8_t> rgba, int width, int height) {
  // The signs are tested before the casts, since a negative size would become a huge unsigned one.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return base::Error{"cannot encode a PNG of " + std::to_string(width) + "x" + std::to_string(height) + " from " +
                       std::to_string(rgba.size()) + " bytes"};
  }
  png_image image;
  // libpng requires a zeroed structure with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only reports the size needed; the second one writes into a string
  // of that size.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) {
    return base::Error{std::string("cannot encode a PNG: ") + image.message};
  }
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
    return base::Error{std::string("cannot encode a PNG: ") + image.message};
  }
  bytes.resize(size);
  return bytes;
}

base::Status WritePng(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, int width, int height) {
  auto bytes = EncodePng(rgba, width, height);
  if (!bytes) return std::move(bytes).Failure().Context(path.string());
  return base::files::WriteAtomically(path, *bytes);
}

std::uint32_t Image::At(int x, int y) const {
  // The coordinates are not checked, so the caller must keep them within the image. At width 10,
  // pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
  const std::size_t at =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  const auto* p = reinterpret_cast<const unsigned char*>(rgba.data()) + at;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

base::Result<Image> ReadPng(const std::filesystem::path& path, long long maxPixels) {
  auto bytes = base::files::ReadAll(path);
  if (!bytes) return std::move(bytes).Failure();
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
    return base::Error{path.string() + " is not a PNG: " + image.message};
  }
  // Only the header has been read so far, so an oversized image is refused before its pixel memory
  // is allocated. Leaving without the final read means freeing libpng's state by hand.
  if (static_cast<long long>(image.width) * image.height > maxPixels) {
    png_image_free(&image);
    return base::Error{path.string() + " has more than " + std::to_string(maxPixels) + " pixels"};
  }
  // The format must be set before PNG_IMAGE_SIZE, which computes the buffer from it; libpng then
  // converts other pixel layouts to this one.
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    return base::Error{path.string() + ": cannot decode: " + image.message};
  }
  return out;
}

}  // namespace hotlaunch::render
