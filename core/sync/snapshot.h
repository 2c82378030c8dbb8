// The Snapshot file: how a whole-database image or one attachment image is sealed for a sync server.
//
//   offset 0      4 bytes  "HYE1"
//   offset 4      2 bytes  header length L, big-endian
//   offset 6      L bytes  header: compact UTF-8 JSON {"v":1,"kdf":"argon2id","alg":"AES-256-GCM","salt",
//                          "t":3,"m":65536,"p":1,"iv","name","size","sha256"} in this order
//   offset 6 + L  size     AES-256-GCM ciphertext of the plain data
//   then          16 bytes the GCM tag; nothing follows
//
// The key is Argon2id (version 0x13, 3 passes, 65536 KiB, parallelism 1, 32 bytes) over the password's
// UTF-8 bytes exactly as typed, with the file's 16-byte salt. These parameters are constants: the header's
// v, kdf, alg, t, m and p are written but never read. The header is not authenticated, so `sha256` is only
// a consistency check (`verified`), not a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::sync {

inline constexpr uint32_t kSnapshotPasses = 3;
inline constexpr uint32_t kSnapshotMemoryKiB = 65536;
inline constexpr uint32_t kSnapshotParallelism = 1;

struct SnapshotHeader {
  int64_t v = 1;
  std::string kdf = "argon2id";
  std::string alg = "AES-256-GCM";
  std::string salt;  // Base64 of 16 bytes
  int64_t t = kSnapshotPasses;
  int64_t m = kSnapshotMemoryKiB;
  int64_t p = kSnapshotParallelism;
  std::string iv;  // Base64 of 12 bytes
  std::string name;
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits

  Json toJson() const;  // keys in file order
};

struct DecryptedSnapshot {
  std::string data;
  SnapshotHeader header;
  bool verified = false;  // SHA-256 of `data` equals header.sha256
};

// Seals `plain` under `password`. Fails with "需要同步密码" when the password is empty or only blanks.
std::string encryptSnapshot(std::string_view plain, std::string_view password, std::string_view name);

// Opens a Snapshot file. Fails with "不是 HYE1 快照文件" when the magic is wrong (a file shorter than four
// bytes included), with the JSON parser's message when the header is cut short or does not parse, with
// "需要同步密码" for an empty password, and with "同步密码不对，或快照已损坏" when the header lacks a usable
// salt or IV or the body does not authenticate (wrong password, any changed byte of body or tag).
DecryptedSnapshot decryptSnapshot(std::string_view file, std::string_view password);

// The header alone, without deriving a key; nullopt when the magic is wrong or the header does not parse as
// a JSON object. Fields of the wrong type read as their defaults.
std::optional<SnapshotHeader> readSnapshotHeader(std::string_view file);

// Argon2id with the constant parameters above.
std::string deriveSnapshotKey(std::string_view password, std::string_view salt);

// Replaces the key derivation for this process (nullptr restores Argon2id). For fuzzing and exhaustive
// tamper tests only, where one 64 MiB derivation per file would dominate the run.
using SnapshotKeyDeriver = std::function<std::string(std::string_view password, std::string_view salt)>;
void setSnapshotKeyDeriverForTesting(SnapshotKeyDeriver deriver);

}  // namespace heye::sync
