/*
 * Looks up interface files in a constant generated table and unpacks them on request. find() hands
 * out pointers into that table, so callers must not free them, and decompress() inflates the entry
 * again on each call.
 */
#include "host/assets/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace heye::assets {

// Defined in the generated source.
extern const Asset kAssetTable[];
extern const size_t kAssetCount;

const Asset* find(std::string_view requestPath) {
  // Cuts at whichever mark comes first, so "/?tab=1" becomes "/" and then maps to the index page.
  const size_t cut = requestPath.find_first_of("?#");
  if (cut != std::string_view::npos) requestPath = requestPath.substr(0, cut);
  if (requestPath.empty() || requestPath == "/") requestPath = "/index.html";
  for (size_t i = 0; i < kAssetCount; ++i)
    if (kAssetTable[i].path == requestPath) return &kAssetTable[i];
  return nullptr;
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < kAssetCount; ++i) out.push_back(kAssetTable[i].path);
  return out;
}

std::string decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                              &size, reinterpret_cast<uint8_t*>(out.data()));
  // size goes in as the buffer's capacity and comes back as the bytes written: longer output fails
  // to decode, shorter output fails the comparison.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    throw std::runtime_error("damaged asset: " + std::string(asset.path));
  return out;
}

}  // namespace heye::assets
