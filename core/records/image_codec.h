// Turning a picked image file into the JPEG that the image store keeps.
//
// compressImage decodes the file, turns it upright by its camera orientation tag, scales it down so that
// its longer (upright) edge is at most `maxEdge` pixels — never up; the new size is round(w × scale) by
// round(h × scale) — and encodes it as JPEG at `quality` (0 to 1). The result carries no metadata at all:
// EXIF (GPS position, camera, time), XMP, IPTC and the colour profile are dropped, after the pixels were
// converted to sRGB from an embedded profile. Transparent pixels are laid onto white.
//
// Only the formats a picked photo comes in are decoded: JPEG, PNG, WebP, GIF (first frame) and HEIF/AVIF.
// Anything else — and any image whose declared size is beyond what is safe to decode (kMaxDecodedPixels,
// counted after the JPEG decoder's own downscaling) — fails with "图片解码失败" before any pixel is
// decoded, so a small file that claims an enormous size cannot exhaust memory. A damaged file fails rather
// than producing a half-grey picture.
//
// Failures throw heye::Error with the texts below. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace heye::records {

inline constexpr const char* kDecodeFailed = "图片解码失败";
inline constexpr const char* kCompressFailed = "图片压缩失败";
inline constexpr const char* kNoSurface = "Canvas 不可用";
// A file larger than kMaxImageFileBytes (core/common/limits.h) is refused before it is looked at.
inline constexpr const char* kImageTooLarge = "图片过大：超过了 40 MB 的上限";

// The most pixels one image may have when its decoder has to produce them (100 megapixels).
inline constexpr int64_t kMaxDecodedPixels = 100'000'000;

struct CompressOptions {
  int maxEdge = 1600;     // pixels, at least 1
  double quality = 0.82;  // JPEG quality, 0 to 1
};

struct CompressedImage {
  std::string bytes;  // the JPEG file
  int width = 0;
  int height = 0;
  std::string mime = "image/jpeg";
};

// Throws std::invalid_argument for options out of range, heye::Error for the image's own failures.
CompressedImage compressImage(std::string_view file, const CompressOptions& options = {});

}  // namespace heye::records
