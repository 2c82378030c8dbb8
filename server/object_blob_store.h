// Blobs as objects of an S3-compatible store (Ceph's RADOS Gateway, MinIO, a cloud bucket), through
// libcurl's SigV4 signing, with path-style addresses: ENDPOINT/BUCKET/PREFIX<key>.
//
// create() keeps at most one part (8 MiB) in memory: a blob that fits is one PUT at commit(), a larger one
// a multipart upload whose parts go up as they fill and which commit() completes. Either way the object
// appears whole when commit() returns, or not at all; a writer dropped before that aborts its multipart
// upload. Readers fetch ranged GETs of up to 4 MiB as they go. Payloads are sent unsigned
// (x-amz-content-sha256: UNSIGNED-PAYLOAD): TLS to the endpoint protects them in transit, and every blob
// the server stores is sealed by the device anyway.
//
// Several servers share one bucket, so sweep() removes only objects older than kSweepAgeMs (another server
// may be between committing a blob and writing its row) and aborts multipart uploads as old.
//
// The store refuses signatures made more than 15 minutes off its clock; when it does, the store's time from
// its answer signs that request again and every one after it, so a server whose clock is off still works.
//
// Failures: the endpoint unreachable or answering 5xx → BlobStoreUnavailable; the store's quota →
// StorageFullError; anything else → std::runtime_error with the status and the store's error code. Keys
// and secrets never appear in messages or logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/blob_store.h"

namespace heye::server {

struct ObjectStoreConfig {
  std::string endpoint;  // http(s)://host:port, no trailing slash
  std::string region = "us-east-1";
  std::string bucket;
  std::string prefix;  // prepended to every key ("" or ending in "/")
  std::string accessKey;
  std::string secretKey;
};

inline constexpr int64_t kSweepAgeMs = 3600 * 1000;

class ObjectBlobStore : public BlobStore {
 public:
  // Creates the bucket when it does not exist yet. Throws BlobStoreUnavailable when the store is down.
  explicit ObjectBlobStore(ObjectStoreConfig config);

  std::unique_ptr<BlobWriter> create(const std::string& key) override;
  std::unique_ptr<BlobReader> open(const std::string& key) override;
  void remove(const std::string& key) override;
  size_t sweep(const std::function<bool(const std::string& key)>& keep) override;
  void probe() override;

  struct Listed {
    std::string key;  // without the prefix
    uint64_t size = 0;
    int64_t modifiedMs = 0;
  };
  // Every object under the prefix, in key order.
  std::vector<Listed> list();

  struct Response {
    long status = 0;
    std::string body;
    std::string etag;
    uint64_t length = 0;
    time_t storeTime = -1;  // the store's clock when it answered, -1 when it did not say
  };
  // One signed request on `key` (empty: the bucket itself) with `query` ("a=1&b=2", names in order).
  // `upload` is the body for PUT and POST. The answer's body is kept unless `sink` takes it.
  Response request(const std::string& method, const std::string& key, const std::string& query,
                   const std::string& upload = {}, const std::vector<std::string>& headers = {},
                   const std::function<void(const char*, size_t)>& sink = {});

  const ObjectStoreConfig& config() const { return config_; }

 private:
  Response requestOnce(const std::string& method, const std::string& key, const std::string& query,
                       const std::string& upload, const std::vector<std::string>& headers,
                       const std::function<void(const char*, size_t)>& sink);

  ObjectStoreConfig config_;
  // Seconds the store's clock is ahead of this machine's, once it refused a signature as too far off.
  std::atomic<int64_t> skewSeconds_{0};
};

// "s3://bucket" or "s3://bucket/prefix" into the bucket and prefix of `config`; throws std::invalid_argument.
void parseBlobsUrl(const std::string& url, ObjectStoreConfig& config);

}  // namespace heye::server
