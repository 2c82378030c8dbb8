// libFuzzer target: Snapshot files of any shape must give a header or a clean error, never a crash or a read
// past the input; and whatever the input, sealing it and opening it again gives it back.
//
// A 64 MiB Argon2id per input would leave a few runs a second, so keys come from SHA-256 here; the parsing,
// Base64, length and GCM paths are the real ones. Seeds in fuzz/corpus/snapshot were sealed the same way
// with the password below.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"

namespace {
constexpr const char* kPassword = "fuzz-password";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  heye::sync::setSnapshotKeyDeriverForTesting([](std::string_view password, std::string_view salt) {
    return heye::crypto::sha256(std::string(password) + "|" + std::string(salt));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace heye;
  const std::string input(reinterpret_cast<const char*>(data), size);  // exact-size copy: ASan sees overreads

  const auto header = sync::readSnapshotHeader(input);
  bool opened = false;
  try {
    const auto result = sync::decryptSnapshot(input, kPassword);
    opened = true;
    if (result.verified != (crypto::sha256Hex(result.data) == result.header.sha256)) std::abort();
  } catch (const Error&) {
  }
  if (opened && !header) std::abort();  // a file that opens always has a readable header

  if (size <= 4096) {
    const std::string name(input.substr(0, std::min<size_t>(size, 64)));
    const std::string file = sync::encryptSnapshot(input, kPassword, name);
    const auto back = sync::decryptSnapshot(file, kPassword);
    if (back.data != input || !back.verified) std::abort();
  }
  return 0;
}
