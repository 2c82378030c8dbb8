// heye-sync-server migrate: moves one server's data directory (DIR/server.db and DIR/accounts/) to the
// shared stores that several servers use (PostgreSQL and an S3-compatible bucket).
//
// Accounts keep their ids, e-mails and password hashes, and logins their token digests, so every device stays
// logged in; each file's blob keeps its key. Rows that are already in the target are left alone and a file's
// row is written only once its blob is whole in the bucket, so a cut run is simply started again and
// carries on. At the end every file's bytes are read back from the bucket and their SHA-256 compared with
// the source's. The source directory is locked (no server may run on it) and never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/options.h"

namespace heye::server {

struct MigrationReport {
  int64_t accounts = 0;
  int64_t tokens = 0;
  int64_t files = 0;
  int64_t copied = 0;  // files whose bytes this run sent (the rest were there from an earlier run)
  uint64_t bytes = 0;  // bytes of all files
  int64_t mismatched = 0;
};

// `progress` gets one line per step ("copied 3/10 …"). Throws std::runtime_error when the target holds
// other data under the same ids, or a store fails.
MigrationReport migrate(const Options& options, const std::function<void(const std::string&)>& progress);

}  // namespace heye::server
