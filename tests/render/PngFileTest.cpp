/*
 * Writes small images as PNG, reads them back and compares size and pixels, then feeds the encoder
 * and the reader input they must refuse. Files live in a temporary folder made for each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/render/PngFile.h>
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

TEST(PngFileTest, WritesAnImageThatReadsBackPixelForPixel) {
  test_support::TempDir dir;
  std::vector<std::uint8_t> rgba(3 * 2 * 4);
  // The 24 bytes run from 0 to 253 in steps of 11, so none repeats and a swapped channel, column
  // or row would show.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 11);
  const auto file = dir.Path() / "0042-box.png";
  ASSERT_TRUE(render::WritePng(file, rgba, 3, 2)) << "written";
  auto image = render::ReadPng(file);
  ASSERT_TRUE(image) << image.ErrorText();
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->rgba, std::string(rgba.begin(), rgba.end()));
  // Pixel (1, 0) begins at byte 4: 44, 55, 66 and 77 are 2C, 37, 42 and 4D, with red in the
  // highest byte.
  EXPECT_EQ(image->At(1, 0), 0x2C37424Du);
}

TEST(PngFileTest, RefusesBadSizesAndFilesThatAreNoWholePng) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 0x80);
  // The buffer has 64 bytes. 4x5 would need 80, while -1 times -16 gives 16 pixels and fits those
  // 64 bytes exactly, so the sign has to be checked apart from the product.
  for (const auto& [width, height] : {std::pair{0, 4}, {4, 0}, {4, 5}, {-1, -16}}) {
    EXPECT_FALSE(render::EncodePng(rgba, width, height)) << width << "x" << height;
  }
  test_support::TempDir dir;
  auto bytes = render::EncodePng(rgba, 4, 4);
  ASSERT_TRUE(bytes);
  const auto truncated = dir.Path() / "truncated.png";
  ASSERT_TRUE(base::files::WriteAtomically(truncated, bytes->substr(0, bytes->size() / 2)));
  EXPECT_FALSE(render::ReadPng(truncated));
  const auto text = dir.Path() / "text.png";
  ASSERT_TRUE(base::files::WriteAtomically(text, "not a picture"));
  EXPECT_NE(render::ReadPng(text).ErrorText().find("is not a PNG"), std::string::npos);
  const auto whole = dir.Path() / "whole.png";
  ASSERT_TRUE(base::files::WriteAtomically(whole, *bytes));
  // A 4x4 image has 16 pixels, one more than the limit passed here.
  EXPECT_NE(render::ReadPng(whole, 15).ErrorText().find("more than 15 pixels"), std::string::npos);
  EXPECT_FALSE(render::ReadPng(dir.Path() / "missing.png"));
}

}  // namespace
