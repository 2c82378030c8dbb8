// Writing zip archives: members from memory, from scratch files and from the image store, photos stored
// without compression. libzip writes everything when close() is called, so what a member is made from
// must live until then.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace heye::backup {

// The image stored under `id`, fetched from the image store only when the writer opens the member and
// dropped once it has been read to its end, so at most one photo is held at a time. `done` is called once it
// is written.
struct ImageSource {
  std::string id;
  std::string bytes;
  size_t offset = 0;
  zip_error_t error{};
  std::function<void()> done;
  bool counted = false;

  ImageSource() { zip_error_init(&error); }
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
};

class ArchiveWriter {
 public:
  // Creates or replaces `file` (mode 0600) when close() succeeds; throws libzip's message when it cannot be
  // started. Until then the archive grows in a private folder beside `file`, removed on destruction.
  explicit ArchiveWriter(const std::filesystem::path& file);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // `bytes` must stay alive until close().
  void addBuffer(const std::string& name, const std::string& bytes);
  // The file must stay until close(); libzip reads it only then.
  void addFile(const std::string& name, const std::filesystem::path& file);
  // `length` bytes of the file from `start`, likewise read only at close().
  void addFileRange(const std::string& name, const std::filesystem::path& file, uint64_t start,
                    uint64_t length);
  void addDirectory(const std::string& name);
  // Photos are JPEG already: deflating them costs most of an export's time and saves next to nothing.
  void addImage(const std::string& name, ImageSource* image);
  void close();

 private:
  void add(const std::string& name, zip_source_t* source, zip_int32_t method = ZIP_CM_DEFLATE);
  [[noreturn]] void fail();
  void removeStaging();

  std::filesystem::path target_;
  std::filesystem::path staging_;
  zip_t* zip_ = nullptr;
};

}  // namespace heye::backup
