// Blobs as files under the data directory:
//   DIR/accounts/<key>      committed blobs (so one folder per account: DIR/accounts/<account>/…)
//   DIR/tmp/<random>.part   blobs being written; committing fsyncs the file, renames it into place and
//                           fsyncs the folder, so a crash leaves either the whole blob or only a .part
//                           file, which the start-up sweep removes.
// Files and folders are created readable by the server's user only.
#pragma once

#include <filesystem>

#include "server/blob_store.h"

namespace heye::server {

class DiskBlobStore : public BlobStore {
 public:
  // Creates DIR/accounts and DIR/tmp when missing.
  explicit DiskBlobStore(std::filesystem::path dir);

  std::unique_ptr<BlobWriter> create(const std::string& key) override;
  std::unique_ptr<BlobReader> open(const std::string& key) override;
  void remove(const std::string& key) override;
  size_t sweep(const std::function<bool(const std::string& key)>& keep) override;

  std::filesystem::path pathOf(const std::string& key) const;

 private:
  std::filesystem::path blobs_;
  std::filesystem::path tmp_;
};

}  // namespace heye::server
