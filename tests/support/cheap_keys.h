// A cheap stand-in for Argon2id while it lives, where a test or benchmark opens many Snapshot files and the
// derivation (64 MiB and a good part of a second each) is not its subject.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"

namespace heye::testing {

class CheapKeys {
 public:
  CheapKeys() {
    sync::setSnapshotKeyDeriverForTesting([](std::string_view password, std::string_view salt) {
      return crypto::sha256(std::string(password) + "|" + std::string(salt));
    });
  }
  ~CheapKeys() { sync::setSnapshotKeyDeriverForTesting(nullptr); }
  CheapKeys(const CheapKeys&) = delete;
  CheapKeys& operator=(const CheapKeys&) = delete;
};

}  // namespace heye::testing
