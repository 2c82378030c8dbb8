// The image codec on libvips, built as a module of its own (see image_codec_module.h): libvips and the
// dozens of libraries it pulls in are loaded only by a process that handles an image.
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "core/common/error.h"
#include "core/common/limits.h"
#include "core/records/image_codec.h"
#include "core/records/image_codec_module.h"

namespace heye::records {
namespace {

static_assert(kMaxImageFileBytes == size_t{40} << 20, "kImageTooLarge names the limit");

// Owns one VipsImage reference.
class ImageRef {
 public:
  ImageRef() = default;
  explicit ImageRef(VipsImage* image) : image_(image) {}
  ~ImageRef() { reset(); }
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  ImageRef(ImageRef&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
  ImageRef& operator=(ImageRef&& other) noexcept {
    if (this != &other) replace(other);
    return *this;
  }

  VipsImage* get() const { return image_; }
  VipsImage* operator->() const { return image_; }
  VipsImage** out() {
    reset();
    return &image_;
  }
  void reset() {
    if (image_) g_object_unref(image_);
    image_ = nullptr;
  }
  // Takes the result of a step, dropping the previous image.
  void replace(ImageRef& next) {
    reset();
    image_ = next.image_;
    next.image_ = nullptr;
  }

 private:
  VipsImage* image_ = nullptr;
};

// vips keeps its last error per process; fetch it for the log and clear it so it cannot leak into the
// message of an unrelated later failure.
std::string takeVipsError() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

[[noreturn]] void fail(const char* message) {
  const std::string detail = takeVipsError();
  if (!detail.empty()) std::cerr << "[image] " << message << ": " << detail << "\n";
  throw Error(message);
}

// Starts libvips once per process. Answers false when it cannot be started.
bool startVips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("heye") != 0) {
      std::cerr << "[image] libvips did not start: " << takeVipsError() << "\n";
      return;
    }
    // Each picked photo is decoded once; caching operations would only hold on to memory.
    vips_cache_set_max(0);
    // One worker thread per pipeline. With several, a JPEG whose decoder warns fails in some tiles and not
    // others, so whether a photo is accepted (and what its pixels are) would depend on the machine's core
    // count and load. A picked photo is shrunk while it is decoded, so one thread is quick enough.
    vips_concurrency_set(1);
    // Decode only what a picked photo can be. Everything else (ImageMagick, PDF, SVG, matrix and text
    // formats, …) stays blocked: a broad decoder on an arbitrary file is needless attack surface.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                "VipsForeignLoadNsgif", "VipsForeignLoadGif", "VipsForeignLoadHeif"})
      vips_operation_block_set(allowed, FALSE);
    ready = true;
  });
  return ready;
}

// The JPEG decoder can scale by 1/2, 1/4 or 1/8 while it decodes, so a large photo never exists at full
// size in memory. Answers the largest such factor that still leaves at least the target size.
int jpegShrinkFor(double scale) {
  for (int shrink : {8, 4, 2})
    if (shrink * scale <= 1.0) return shrink;
  return 1;
}

bool isJpegLoader(const char* loader) {
  return loader && std::string_view(loader).starts_with("VipsForeignLoadJpeg");
}

struct Target {
  int shrink;  // the JPEG decoder's own downscaling, 1 for other formats
  int width;
  int height;
};

// Decodes the file, turned upright, scaled to the target size, as 8-bit sRGB (or grey) without alpha, into
// memory. Null when decoding stops at `failOn` (the reason is left in the vips error buffer).
ImageRef decodeScaled(std::string_view file, const Target& target, VipsFailOn failOn) {
  ImageRef image;
  if (target.shrink > 1)
    *image.out() = vips_image_new_from_buffer(file.data(), file.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                              "fail_on", failOn, "shrink", target.shrink, nullptr);
  else
    *image.out() = vips_image_new_from_buffer(file.data(), file.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                              "fail_on", failOn, nullptr);
  if (!image.get()) return {};
  // thumbnail_image turns the image upright by its orientation tag, converts an embedded colour profile to
  // sRGB and resamples; "force" makes it produce exactly the computed size. Nothing is decoded yet: the
  // steps below only describe the pipeline.
  ImageRef next;
  if (vips_thumbnail_image(image.get(), next.out(), target.width, "height", target.height, "size",
                           VIPS_SIZE_FORCE, nullptr) != 0)
    return {};
  image.replace(next);

  // 16-bit, CMYK, Lab and other layouts become 8-bit sRGB (or grey) before JPEG encoding.
  const VipsInterpretation space = vips_image_guess_interpretation(image.get());
  const bool grey = space == VIPS_INTERPRETATION_B_W || space == VIPS_INTERPRETATION_GREY16;
  if (image->BandFmt != VIPS_FORMAT_UCHAR ||
      (space != VIPS_INTERPRETATION_sRGB && space != VIPS_INTERPRETATION_B_W)) {
    if (vips_colourspace(image.get(), next.out(), grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                         nullptr) != 0)
      return {};
    image.replace(next);
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
      if (vips_cast_uchar(image.get(), next.out(), nullptr) != 0) return {};
      image.replace(next);
    }
  }

  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int rc = vips_flatten(image.get(), next.out(), "background", white, "max_alpha", 255.0, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) return {};
    image.replace(next);
  }
  // Run the decoding and scaling now, into a buffer of the (small) target size, so that a damaged file is
  // told apart from a failing encoder.
  return ImageRef(vips_image_copy_memory(image.get()));
}

// True when every complaint libjpeg made about the file is one that leaves the picture whole.
bool onlyHarmlessJpegWarnings(const std::string& complaints) {
  static constexpr const char* kHarmless[] = {"extraneous bytes before marker",
                                              "Invalid SOS parameters for sequential JPEG"};
  bool any = false;
  size_t start = 0;
  while (start < complaints.size()) {
    size_t end = complaints.find('\n', start);
    if (end == std::string::npos) end = complaints.size();
    const std::string_view line(complaints.data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    bool harmless = false;
    for (const char* text : kHarmless) harmless = harmless || line.find(text) != std::string_view::npos;
    if (!harmless) return false;
    any = true;
  }
  return any;
}

}  // namespace

CompressedImage compressWithVips(std::string_view file, const CompressOptions& options) {
  if (!startVips()) throw Error(kNoSurface);
  if (file.empty()) throw Error(kDecodeFailed);
  if (file.size() > kMaxImageFileBytes) throw Error(kImageTooLarge);

  // Reading the header decodes no pixels; the size check happens before anything large is allocated.
  const char* loader = vips_foreign_find_load_buffer(file.data(), file.size());
  if (!loader) fail(kDecodeFailed);
  ImageRef image(vips_image_new_from_buffer(file.data(), file.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                            "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!image.get()) fail(kDecodeFailed);

  const int width = image->Xsize;
  const int height = image->Ysize;
  if (width < 1 || height < 1) fail(kDecodeFailed);
  const bool turned = vips_image_get_orientation_swap(image.get());
  const int uprightWidth = turned ? height : width;
  const int uprightHeight = turned ? width : height;
  const double scale = std::min(1.0, static_cast<double>(options.maxEdge) / std::max(width, height));
  const int targetWidth = std::max(1, static_cast<int>(std::lround(uprightWidth * scale)));
  const int targetHeight = std::max(1, static_cast<int>(std::lround(uprightHeight * scale)));

  const bool jpeg = isJpegLoader(loader);
  const int shrink = jpeg ? jpegShrinkFor(scale) : 1;
  const int64_t decodedPixels =
      static_cast<int64_t>(width) * height / (static_cast<int64_t>(shrink) * shrink);
  if (decodedPixels > kMaxDecodedPixels) {
    std::cerr << "[image] refused a " << width << "x" << height << " image: too large to decode\n";
    throw Error(kDecodeFailed);
  }
  image.reset();

  // libjpeg reports scan data that stops early (a file cut short and closed, a header with no picture
  // behind it) only as a warning and fills the missing part with grey. So a JPEG is first decoded stopping
  // at any warning; one whose only complaints are harmless — stray bytes between segments, which some
  // cameras write — is decoded again, tolerating them.
  const Target target{shrink, targetWidth, targetHeight};
  // The complaints read below must be this decode's own, not text an earlier call left behind.
  vips_error_clear();
  ImageRef pixels = decodeScaled(file, target, jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR);
  if (!pixels.get() && jpeg) {
    const std::string complaints = takeVipsError();
    if (!onlyHarmlessJpegWarnings(complaints)) {
      std::cerr << "[image] " << kDecodeFailed << ": " << complaints << "\n";
      throw Error(kDecodeFailed);
    }
    pixels = decodeScaled(file, target, VIPS_FAIL_ON_ERROR);
  }
  if (!pixels.get()) fail(kDecodeFailed);
  image.replace(pixels);

  const int q = std::clamp(static_cast<int>(std::lround(options.quality * 100)), 1, 100);
  void* buffer = nullptr;
  size_t length = 0;
  const int rc = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", q, "strip", TRUE, "optimize_coding",
                                      TRUE, nullptr);
  CompressedImage result;
  if (rc == 0 && buffer && length > 0) result.bytes.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  if (result.bytes.empty()) fail(kCompressFailed);
  result.width = image->Xsize;
  result.height = image->Ysize;
  return result;
}

}  // namespace heye::records

extern "C" __attribute__((visibility("default"))) heye::records::ImageCodecEntry heye_image_codec() {
  return &heye::records::compressWithVips;
}
