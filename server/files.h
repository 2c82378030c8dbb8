// The stored files of every account: snapshots (listed as versions) and attachment files, each under an
// id of the protocol's character set, in one app's space of one account.
//
// An upload streams into a fresh blob; only when the whole body has arrived and is durable does the file's
// row point at it, in one transaction that also checks the account's quota. A cut upload therefore never
// shows, and a replaced file stays whole and readable until the new one is complete. The replaced blob is
// removed after the switch; a crash in between leaves an unreferenced blob that sweep() removes at the
// next start.
//
// A snapshot is never replaced: each is one device's version, and two devices may pick the same id (the
// same second). An upload under a taken id is refused (VersionTaken) unless it carries the very bytes
// stored there: every sealing draws a fresh salt and nonce, so equal bytes can only be a retry of the
// upload that stored them, whose answer was lost. Attachment files are replaced, as the same photo is
// sent again after a channel switch.
//
// Changes (merge-sync batches) are never replaced either, by the same reasoning, and are listed by the seq
// the metadata gives each one as it becomes visible (Metadata::addChange). Their SHA-256 is taken while the
// body streams in, so a retry is known without reading the stored blob again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto.h"
#include "server/blob_store.h"
#include "server/metadata_store.h"
#include "server/options.h"

namespace heye::server {

inline constexpr const char* kSnapshot = "snapshot";
inline constexpr const char* kAttachment = "attachment";
// Longer than any download may take between its look-up and its last read.
inline constexpr int64_t kRemovalGraceMs = 6 * 3600 * 1000;
inline constexpr const char* kChange = "change";

// Version and attachment ids: 1 to 128 letters, digits and "-". Apps: 1 to 32 of the same.
bool isValidFileId(std::string_view id);
bool isValidApp(std::string_view app);

class QuotaExceeded : public std::runtime_error {
 public:
  QuotaExceeded() : std::runtime_error("quota exceeded") {}
};

// The snapshot id (or change name) holds another file.
class VersionTaken : public std::runtime_error {
 public:
  VersionTaken() : std::runtime_error("version exists") {}
};

class Files;

// One body being received. Destroying it before Files::finish discards everything written.
class Upload {
 public:
  // Appends bytes; false (and nothing more is kept) once the body passes the size limit of its kind.
  bool write(const char* data, size_t size);
  uint64_t size() const { return size_; }
  bool tooLarge() const { return tooLarge_; }

 private:
  friend class Files;
  FileKey key_;
  std::string blob_;
  std::unique_ptr<BlobWriter> writer_;
  uint64_t limit_ = 0;
  uint64_t size_ = 0;
  bool tooLarge_ = false;
  std::string head_;                            // a snapshot's first bytes, where the file keeps its header
  std::unique_ptr<crypto::Sha256Stream> hash_;  // changes only
};

struct OpenedFile {
  FileRow row;
  std::unique_ptr<BlobReader> reader;
};

class Files {
 public:
  Files(MetadataStore& metadata, BlobStore& blobs, const Limits& limits);

  // Removes blobs no file points at and unfinished uploads. Only before serving.
  size_t sweep();

  uint64_t sizeLimit(const std::string& kind) const;
  // Bytes an upload under `key` may still take: the quota less what the account stores, not counting the
  // file it would replace.
  uint64_t room(const FileKey& key);

  std::unique_ptr<Upload> begin(const FileKey& key);
  // Makes the upload the file of its key. A snapshot's name is the `name` of its HYE1 header when there is
  // one. Throws QuotaExceeded or VersionTaken (the upload is discarded), StorageFullError or the store's own
  // failures. A repeated snapshot answers the stored file, with `created` false.
  // A change answers its seq too (the stored one when repeated).
  struct Stored {
    bool created = false;
    FileRow row;
    int64_t seq = 0;
  };
  Stored finish(Upload& upload, int64_t now);

  std::optional<OpenedFile> open(const FileKey& key);
  bool remove(const FileKey& key);
  std::vector<FileRow> versions(int64_t account, const std::string& app);
  std::vector<FileRow> attachments(int64_t account, const std::string& app);
  // Up to `limit` changes with seq above `after`, in seq order.
  std::vector<ChangeRow> changes(int64_t account, const std::string& app, int64_t after, int64_t limit);

  // On a shared store, blobs whose file went are removed only after kRemovalGraceMs, since a download on
  // another server may still be reading them; reap() removes those now due. Answers how many went.
  size_t reap(int64_t now);

 private:
  Stored finishVersion(Upload& upload, const FileRow& row);
  Stored finishChange(Upload& upload, const FileRow& row);
  bool sameBytes(const std::string& blob, const std::string& other);

  // Removes a blob no row names, at once or, on a shared store, once no other server can be reading it.
  void discard(const std::string& blob);

  MetadataStore& metadata_;
  BlobStore& blobs_;
  Limits limits_;
};

}  // namespace heye::server
