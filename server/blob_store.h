// Where the bytes of stored files live, apart from their metadata.
//
// A blob is written once under a fresh key and never changed: replacing a file means writing a new blob and
// pointing the metadata at it (server/files.h), so a reader never sees a blob half written or half
// replaced. Keys are "<account>/<app>/<kind>s/<id>.<random>" built from checked parts only ("/"-separated,
// letters, digits, "-" and "."), so every implementation may map them onto paths or object names as they
// stand.
//
// DiskBlobStore (server/disk_blob_store.h) keeps blobs as files under the data directory; ObjectBlobStore
// (server/object_blob_store.h) as objects of an S3-compatible store, where create() is one PUT or a
// multipart upload whose object only appears once the upload completes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace heye::server {

// The disk (or the user's disk quota, or the object store's quota) is full: the upload cannot be stored.
class StorageFullError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store cannot be reached or failed on its side (an object store that is down): try again later.
class BlobStoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A blob being written. Nothing is visible under its key until commit() returns; destroying the writer
// before that discards what was written.
class BlobWriter {
 public:
  virtual ~BlobWriter() = default;
  virtual void write(const char* data, size_t size) = 0;
  // Makes the blob durable (it survives a crash or power cut from here on) and visible under its key.
  virtual void commit() = 0;
};

// An open blob. It stays readable after remove() of its key, until the reader is destroyed.
class BlobReader {
 public:
  virtual ~BlobReader() = default;
  virtual uint64_t size() const = 0;
  // Up to `size` bytes from `offset` into `out`; answers how many were read (0 at the end).
  virtual size_t read(uint64_t offset, char* out, size_t size) = 0;
};

class BlobStore {
 public:
  virtual ~BlobStore() = default;
  virtual std::unique_ptr<BlobWriter> create(const std::string& key) = 0;
  // nullptr when there is no blob under the key.
  virtual std::unique_ptr<BlobReader> open(const std::string& key) = 0;
  // Removing a missing key is not an error.
  virtual void remove(const std::string& key) = 0;
  // Removes every blob whose key `keep` refuses, and whatever unfinished writes left behind; answers how many
  // blobs went. A store of one server sweeps once at start-up, before any request; a store shared by
  // several sweeps beside their requests, so it spares whatever is young enough to be an upload in flight.
  virtual size_t sweep(const std::function<bool(const std::string& key)>& keep) = 0;
  // Throws BlobStoreUnavailable unless the store answers now (for health checks); the local disk always
  // does.
  virtual void probe() {}
};

}  // namespace heye::server
