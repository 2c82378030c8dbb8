// The content type served for a file, chosen by its extension.
#pragma once

#include <string_view>

namespace heye::assets {

// Tests the end of the path against each extension, case-sensitively, so "LOGO.PNG" gets the
// octet-stream default. Strip any query first: "/app.js?v=2" does not end in ".js".
constexpr std::string_view contentTypeFor(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const Kind& kind : kinds) {
    // The strict size test rules out a path that is only an extension: ".html" gets the default,
    // while "/.html", six characters against five, matches.
    if (path.size() > kind.extension.size() && path.ends_with(kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

}  // namespace heye::assets
