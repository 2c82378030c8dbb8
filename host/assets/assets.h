// The Asset table: the interface's files, Brotli-compressed into the executable at build time.
//
// Both the desktop Host and `heye-cli serve` answer page requests from here, so the two always serve
// the same build of the interface. Lookup is by exact request path ("/index.html", "/assets/…").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace heye::assets {

struct Asset {
  std::string_view path;         // begins with "/"
  std::string_view contentType;  // e.g. "text/html; charset=utf-8"
  std::string_view brotli;       // the file's bytes, Brotli-compressed (RFC 7932)
  size_t size;                   // the decompressed size
};

// The entry for a request path, or null. The path is taken as it stands, except that a query or
// fragment is ignored and "/" (and "") means "/index.html".
const Asset* find(std::string_view requestPath);

// Every entry's path, in table order.
std::vector<std::string_view> paths();

// The file's bytes; throws std::runtime_error when the compressed data is damaged.
std::string decompress(const Asset& asset);

}  // namespace heye::assets
