/*
 * Checks the options, loads the codec module when the first picture arrives and passes the call on
 * through the function pointer it hands over. The search runs once per process, so after a failed
 * load each later call throws kNoSurface without trying again.
 */
#include "core/records/image_codec.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/common/error.h"
#include "core/records/image_codec_module.h"

namespace heye::records {
namespace {

std::vector<std::filesystem::path> moduleCandidates() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two levels up from the program file: /opt/app/bin/prog leads to /opt/app/lib/heye. An
  // unreadable link only drops this candidate.
  if (!ec) out.push_back(program.parent_path().parent_path() / "lib" / "heye" / kImageModuleName);
#ifdef HEYE_IMAGE_MODULE_DIR
  out.push_back(std::filesystem::path(HEYE_IMAGE_MODULE_DIR) / kImageModuleName);
#endif
  return out;
}

// Loads the module once per process; null (after saying why on stderr) when it cannot be loaded.
ImageCodecEntry codec() {
  static std::once_flag once;
  static ImageCodecEntry entry = nullptr;
  std::call_once(once, [] {
    std::string why = "not found";
    for (const auto& file : moduleCandidates()) {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) continue;
      // Never unloaded: libvips keeps threads and types of its own for the life of the process.
      void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      // A file that exists but does not load leaves its reason in why, and the next candidate is
      // tried.
      if (!handle) {
        why = ::dlerror();
        continue;
      }
      auto find = reinterpret_cast<ImageCodecEntry (*)()>(::dlsym(handle, "heye_image_codec"));
      if (find) {
        entry = find();
        return;
      }
      why = file.string() + " lacks its entry point";
    }
    std::cerr << "[image] the image codec module did not load: " << why << "\n";
  });
  return entry;
}

}  // namespace

CompressedImage compressImage(std::string_view file, const CompressOptions& options) {
  if (options.maxEdge < 1) throw std::invalid_argument("maxEdge must be at least 1");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(options.quality >= 0.0 && options.quality <= 1.0))
    throw std::invalid_argument("quality must be between 0 and 1");
  const ImageCodecEntry entry = codec();
  if (!entry) throw Error(kNoSurface);
  return entry(file, options);
}

}  // namespace heye::records
