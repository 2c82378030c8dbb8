// Sizes that no real use comes near. Past them the system answers with a clear error instead of holding
// the bytes, so one hostile or broken request cannot take the memory of the process or fill the journal.
// The README lists them.
#pragma once

#include <cstddef>

namespace heye {

// One command's arguments as text: a bridge message of the window, a request body of `serve`, the
// arguments of `heye-cli call`. Holds a picked photo at the limit below in Base64 with room to spare.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 20;

// One text field of a record (a title, a diary's or a note's body, its document): about 1.4 million
// Chinese characters, more than the longest novel.
inline constexpr size_t kMaxRecordTextBytes = size_t{4} << 20;

// One picked image file, before it is scaled down; the largest camera JPEG is about half of it.
inline constexpr size_t kMaxImageFileBytes = size_t{40} << 20;

// One archive uploaded to `serve` for import, streamed to a temporary file rather than held: a lifetime of
// photos at the size the image store keeps them, with room to spare.
inline constexpr size_t kMaxArchiveBytes = size_t{8} << 30;

}  // namespace heye
