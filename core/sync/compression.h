// zstd frames for what is sealed: a database image shrinks to a fraction before the cipher makes it
// incompressible. Frames always record their content size, so the reader knows what it allocates, and
// carry zstd's checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace heye::sync {

std::string compressFrame(std::string_view plain);

// Fails with heye::Error "快照内容损坏，解不开" when `frame` is not one whole zstd frame of a known size, or
// announces more than `maxBytes`.
std::string decompressFrame(std::string_view frame, uint64_t maxBytes);

}  // namespace heye::sync
