// Feeds arbitrary text to the reading of a WebDAV PROPFIND listing. The first byte picks the folder path
// it is read against. Checks: the reading answers or throws SyncError (never another exception, never a
// crash or a read past the input), every id it answers is one the channel could download (a plain file
// name, no path), and the list is newest first. Seeds in fuzz/corpus/webdav_listing are real answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sync/channels.h"

namespace {

constexpr const char* kFolders[] = {"/dav/heye-life/snapshots/", "/heye-life/snapshots", "/d%20a/s/", "/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string folder = kFolders[data[0] % std::size(kFolders)];
  const std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto versions = heye::sync::parseWebDavListing(xml, folder);
    for (size_t i = 0; i < versions.size(); ++i) {
      const std::string& id = versions[i].id;
      if (id.empty() || id.find('/') != std::string::npos || id == "." || id == ".." ||
          id.find('\0') != std::string::npos) {
        std::fprintf(stderr, "a listed id that is not a file name: %s\n", id.c_str());
        std::abort();
      }
      if (i > 0 && versions[i - 1].id < id) {
        std::fprintf(stderr, "the list is not newest first\n");
        std::abort();
      }
    }
  } catch (const heye::sync::SyncError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a listing failed without a sync error: %s\n", e.what());
    std::abort();
  }
  return 0;
}
