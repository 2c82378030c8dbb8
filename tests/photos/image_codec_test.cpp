#include "core/records/image_codec.h"

#include <gtest/gtest.h>

#include "core/common/error.h"
#include "images.h"

namespace heye::records {
namespace {

using testing::Decoded;
using testing::makeImage;
using testing::Picture;

std::string failureOf(const std::string& file, const CompressOptions& options = {}) {
  try {
    compressImage(file, options);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(CompressImage, ScalesTheLongerEdgeDownAndNeverUp) {
  struct Case {
    Picture picture;
    int maxEdge;
    int width, height;
  };
  // Full-size photos for the defaults; smaller pictures with a smaller edge for the arithmetic.
  const Case cases[] = {
      {{.width = 4000, .height = 3000, .format = ".jpg"}, 1600, 1600, 1200},
      {{.width = 800, .height = 600, .format = ".png"}, 1600, 800, 600},  // smaller: kept, re-encoded
      {{.width = 300, .height = 400, .format = ".jpg"}, 160, 120, 160},   // tall
      {{.width = 500, .height = 100, .format = ".webp"}, 160, 160, 32},   // wide
      {{.width = 160, .height = 160, .format = ".gif"}, 160, 160, 160},
      {{.width = 300, .height = 200, .format = ".heic"}, 160, 160, 107},  // exactly the edge
      {{.width = 401, .height = 301, .format = ".png"}, 160, 160, 120},   // 120.07 rounds down
      {{.width = 300, .height = 101, .format = ".png"}, 160, 160, 54},    // 53.87 rounds up
      {{.width = 3201, .height = 2, .format = ".png"}, 1600, 1600, 1},    // never below one pixel
      {{.width = 4000, .height = 3000, .format = ".jpg"}, 100, 100, 75},  // decoder downscales by 8
      {{.width = 640, .height = 480, .format = ".jpg"}, 320, 320, 240},   // decoder downscales by 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + c.picture.format);
    const CompressedImage out = compressImage(makeImage(c.picture), {.maxEdge = c.maxEdge});
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.mime, "image/jpeg");
    const Decoded back(out.bytes);
    EXPECT_EQ(back.loader, "VipsForeignLoadJpegBuffer");
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    // The picture itself survives the scaling: red above, blue below.
    if (back.height < 8) continue;
    EXPECT_TRUE(testing::near(back.pixel(back.width / 2, 0), c.picture.top));
    EXPECT_TRUE(testing::near(back.pixel(back.width / 2, back.height - 1), c.picture.bottom));
  }
}

TEST(CompressImage, TurnsCameraPhotosUprightAndDropsTheirMetadata) {
  // Stored 400 wide with red on top; orientation 6 means "turn a quarter clockwise to view", which puts
  // the red half on the right of an upright picture 200 wide and 400 high.
  const std::string photo =
      makeImage({.width = 400, .height = 200, .format = ".jpg", .orientation = 6, .cameraTags = true});
  ASSERT_NE(photo.find("AcmeCam"), std::string::npos);
  ASSERT_TRUE(Decoded(photo).hasExif);

  const CompressedImage out = compressImage(photo);
  EXPECT_EQ(out.width, 200);
  EXPECT_EQ(out.height, 400);
  const Decoded back(out.bytes);
  EXPECT_EQ(back.width, 200);
  EXPECT_EQ(back.height, 400);
  EXPECT_TRUE(testing::near(back.pixel(190, 200), {220, 30, 30}));
  EXPECT_TRUE(testing::near(back.pixel(10, 200), {30, 30, 220}));
  // Nothing is left to turn it a second time, nor to tell where it was taken.
  EXPECT_FALSE(back.hasOrientationTag);
  EXPECT_FALSE(back.hasExif);
  EXPECT_FALSE(back.hasProfile);
  EXPECT_EQ(out.bytes.find("Exif"), std::string::npos);
  EXPECT_EQ(out.bytes.find("AcmeCam"), std::string::npos);

  // A turned photo larger than the edge is measured upright: 4000 stored wide becomes 1200 x 1600.
  const CompressedImage big =
      compressImage(makeImage({.width = 4000, .height = 3000, .format = ".jpg", .orientation = 8}));
  EXPECT_EQ(big.width, 1200);
  EXPECT_EQ(big.height, 1600);
}

TEST(CompressImage, FlattensTransparencyOntoWhiteAndReadsDeepSamples) {
  const Decoded clear(compressImage(makeImage({.width = 40, .height = 40, .alpha = true})).bytes);
  EXPECT_EQ(clear.bands, 3);
  EXPECT_TRUE(testing::near(clear.pixel(20, 5), {255, 255, 255}, 4));

  const Decoded deep(compressImage(makeImage({.width = 40, .height = 40, .sixteenBit = true})).bytes);
  EXPECT_EQ(deep.bands, 3);
  EXPECT_TRUE(testing::near(deep.pixel(20, 5), {220, 30, 30}));
  EXPECT_TRUE(testing::near(deep.pixel(20, 35), {30, 30, 220}));
}

TEST(CompressImage, QualityChangesTheEncoding) {
  // Noise-free blocks compress to almost nothing; a gradient-rich picture shows the quality.
  testing::startVipsForTests();
  VipsImage* noise = nullptr;
  vips_gaussnoise(&noise, 300, 300, "mean", 128.0, "sigma", 50.0, nullptr);
  void* buffer = nullptr;
  size_t length = 0;
  ASSERT_EQ(vips_pngsave_buffer(noise, &buffer, &length, nullptr), 0);
  const std::string png(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(noise);

  const size_t standard = compressImage(png).bytes.size();
  EXPECT_LT(compressImage(png, {.quality = 0.3}).bytes.size(), standard);
  EXPECT_GT(compressImage(png, {.quality = 1.0}).bytes.size(), standard);
  EXPECT_THROW(compressImage(png, {.quality = 82}), std::invalid_argument);
  EXPECT_THROW(compressImage(png, {.maxEdge = 0}), std::invalid_argument);
}

// Some cameras leave a few stray bytes between the segments of a JPEG; the picture itself is whole.
TEST(CompressImage, KeepsAPhotoWhoseOnlyFlawIsStrayBytesBetweenSegments) {
  const std::string jpeg = makeImage({.width = 64, .height = 48, .format = ".jpg"});
  // After the start marker comes the first segment: its length follows its marker.
  const size_t firstSegmentEnd =
      4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
  const std::string stray =
      jpeg.substr(0, firstSegmentEnd) + std::string("\x00\x11\x22", 3) + jpeg.substr(firstSegmentEnd);
  const CompressedImage out = compressImage(stray);
  EXPECT_EQ(out.width, 64);
  const testing::Decoded back(out.bytes);
  EXPECT_TRUE(testing::near(back.pixel(32, 6), {220, 30, 30}));
  EXPECT_TRUE(testing::near(back.pixel(32, 42), {30, 30, 220}));
}

TEST(CompressImage, RefusesWhatIsNotAPhotoOrTooLargeToDecode) {
  const std::string jpeg = makeImage({.width = 64, .height = 64, .format = ".jpg"});
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "这不是图片，只是一段文字"},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
      {"SVG",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)"},
      {"PPM", "P6\n2 2\n255\n" + std::string(12, '\x7f')},
      {"PNG claiming 100000 x 100000", testing::pngClaiming(100000, 100000)},
      {"PNG claiming 10001 x 10000", testing::pngClaiming(10001, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf(c.file), kDecodeFailed);
  }
}

}  // namespace
}  // namespace heye::records
