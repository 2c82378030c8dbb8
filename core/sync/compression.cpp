#include "core/sync/compression.h"

#include <zstd.h>

#include <memory>

#include "core/common/error.h"

namespace heye::sync {
namespace {

// Fast enough to keep a push of a large journal close to the upload's own time, most of the gain of the
// higher levels.
constexpr int kLevel = 6;
constexpr const char* kDamaged = "快照内容损坏，解不开";

}  // namespace

std::string compressFrame(std::string_view plain) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw Error("压缩失败：内存不够");
  // The seal already authenticates every byte; the frame's own checksum makes a packing fault of ours show
  // as damage instead of a wrong database.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), plain.data(), plain.size());
  if (ZSTD_isError(n)) throw Error(std::string("压缩失败：") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string decompressFrame(std::string_view frame, uint64_t maxBytes) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > maxBytes)
    throw Error(kDamaged);
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) throw Error(kDamaged);
  std::string out(size, '\0');
  const size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n) || n != size) throw Error(kDamaged);
  return out;
}

}  // namespace heye::sync
