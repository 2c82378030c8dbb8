// Images made on the spot for the photo tests, and ways to look inside the JPEGs that come back.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace heye::testing {

// What to draw: the top half `top`, the bottom half `bottom`, so that turning the picture shows.
struct Picture {
  int width = 64;
  int height = 48;
  const char* format = ".png";  // any suffix libvips can save
  int orientation = 1;          // EXIF orientation written into the file (JPEG)
  bool alpha = false;           // a fully transparent alpha band
  bool sixteenBit = false;      // 16 bits per sample (PNG)
  bool cameraTags = false;      // EXIF camera make and GPS position
  std::array<double, 3> top = {220, 30, 30};
  std::array<double, 3> bottom = {30, 30, 220};
};

inline void startVipsForTests() {
  static bool started = VIPS_INIT("heye-tests") == 0;
  ASSERT_TRUE(started);
}

inline std::string makeImage(const Picture& p) {
  startVipsForTests();
  VipsImage* canvas = nullptr;
  vips_black(&canvas, p.width, p.height, "bands", p.alpha ? 4 : 3, nullptr);
  VipsImage* pixels = vips_image_copy_memory(canvas);
  g_object_unref(canvas);
  const int bands = p.alpha ? 4 : 3;
  std::vector<double> top(p.top.begin(), p.top.end()), bottom(p.bottom.begin(), p.bottom.end());
  if (p.alpha) top.push_back(0), bottom.push_back(0);
  vips_draw_rect(pixels, top.data(), bands, 0, 0, p.width, p.height / 2, "fill", TRUE, nullptr);
  vips_draw_rect(pixels, bottom.data(), bands, 0, p.height / 2, p.width, p.height - p.height / 2, "fill",
                 TRUE, nullptr);
  VipsImage* typed = nullptr;
  if (p.sixteenBit) {
    VipsImage* scaled = nullptr;
    vips_linear1(pixels, &scaled, 257.0, 0.0, nullptr);
    vips_cast_ushort(scaled, &typed, nullptr);
    g_object_unref(scaled);
    typed->Type = VIPS_INTERPRETATION_RGB16;
  } else {
    vips_copy(pixels, &typed, nullptr);
  }
  g_object_unref(pixels);
  if (p.orientation != 1) vips_image_set_int(typed, "orientation", p.orientation);
  if (p.cameraTags) {
    vips_image_set_string(typed, "exif-ifd0-Make", "AcmeCam");
    vips_image_set_string(typed, "exif-ifd3-GPSLatitudeRef", "N");
    vips_image_set_string(typed, "exif-ifd3-GPSLatitude", "31/1 14/1 0/1");
  }
  void* buffer = nullptr;
  size_t length = 0;
  const int rc = vips_image_write_to_buffer(typed, p.format, &buffer, &length, nullptr);
  g_object_unref(typed);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// A decoded JPEG that came back from the codec.
struct Decoded {
  std::string loader;
  int width = 0;
  int height = 0;
  int bands = 0;
  bool hasExif = false;
  bool hasOrientationTag = false;
  bool hasProfile = false;
  VipsImage* image = nullptr;

  explicit Decoded(const std::string& bytes) {
    startVipsForTests();
    const char* found = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    loader = found ? found : "";
    image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) return;
    // Keep the pixels independent of `bytes`.
    VipsImage* copy = vips_image_copy_memory(image);
    g_object_unref(image);
    image = copy;
    width = image->Xsize;
    height = image->Ysize;
    bands = image->Bands;
    hasExif = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
    hasOrientationTag = vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0;
    hasProfile = vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
  }
  ~Decoded() {
    if (image) g_object_unref(image);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  std::vector<double> pixel(int x, int y) const {
    double* values = nullptr;
    int n = 0;
    std::vector<double> out;
    if (vips_getpoint(image, &values, &n, x, y, nullptr) == 0) out.assign(values, values + n);
    g_free(values);
    return out;
  }
};

// Close enough for JPEG: every channel within `tolerance`.
inline bool near(const std::vector<double>& got, const std::array<double, 3>& want, double tolerance = 24) {
  if (got.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]) > tolerance) return false;
  return true;
}

inline uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void putBigEndian(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (width - 1 - i)) & 0xFF);
}

// A small PNG whose header claims width × height (the header checksum made to match).
inline std::string pngClaiming(uint32_t width, uint32_t height) {
  std::string png = makeImage({.width = 8, .height = 8});
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height; the CRC covers type and data.
  putBigEndian(png, 16, width, 4);
  putBigEndian(png, 20, height, 4);
  putBigEndian(png, 29, crc32(png.substr(12, 17)), 4);
  return png;
}

}  // namespace heye::testing
