// The seam between the core and the image codec module.
//
// libvips links some sixty further libraries (fonts, TIFF, HDF5, X11, …); loading them costs every process
// tens of milliseconds at start, before it does anything, although most runs never see an image. So the
// codec lives in a module (heye-image.so) that compressImage loads the first time a picture is handled.
// The module exports one C function, heye_image_codec, answering the codec's entry point; the arguments
// are checked before it is called.
#pragma once

#include <string_view>

#include "core/records/image_codec.h"

namespace heye::records {

using ImageCodecEntry = CompressedImage (*)(std::string_view file, const CompressOptions& options);

// The module's file name; it is looked for in <program folder>/../lib/heye/ (an installed program), then in
// the build's own module folder.
inline constexpr const char* kImageModuleName = "heye-image.so";

}  // namespace heye::records

extern "C" heye::records::ImageCodecEntry heye_image_codec();
