// The PNG writer, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/capture.h"

namespace {

// Writes a small image with write_png and decodes it through libpng's simplified API, so the
// writer is checked by an independent reader. read_png fills a Picture with pixels packed as
// 0xRRGGBB, the same layout the writer is given, which lets the two vectors be compared directly.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

bool read_png(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asking for plain RGB makes libpng deliver three bytes a pixel, whatever layout the file uses.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  picture.width = int(image.width);
  picture.height = int(image.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    picture.pixels.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return true;
}

TEST(PngWriter, RoundTrip) {
  const int width = 7, height = 3;  // odd sizes catch row stride faults
  std::vector<uint32_t> pixels;
  // Each channel gets its own value, so swapped channels would show: pixel 1 is red 0x0A, green
  // 0x1B, blue 0x2C. The top byte stays 0, as read_png returns it.
  for (int i = 0; i < width * height; ++i) pixels.push_back(uint32_t(i * 0x0A1B2C) & 0xFFFFFF);
  std::string path = (std::filesystem::temp_directory_path() / "qv_png_round_trip.png").string();
  ASSERT_EQ(host::write_png(path, width, height, pixels.data()), "");
  Picture back;
  ASSERT_TRUE(read_png(path, back));
  EXPECT_EQ(back.width, width);
  EXPECT_EQ(back.height, height);
  EXPECT_EQ(back.pixels, pixels);
  std::remove(path.c_str());
}

TEST(PngWriter, UnwritablePathIsReported) {
  uint32_t pixel = 0;
  std::string failure = host::write_png("/nonexistent/dir/x.png", 1, 1, &pixel);
  EXPECT_NE(failure.find("/nonexistent/dir/x.png"), std::string::npos);
}

}  // namespace
