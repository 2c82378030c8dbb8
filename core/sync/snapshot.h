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
// kdf, alg, t, m and p are written but never read.
//
// Two kinds of file. A file sealed for a place (the version id it is stored under, or "attachment:<id>")
// has "v":2 and a last header key "bind" naming that place, and its header bytes are the GCM associated
// data (a header with "bind" is always opened so): no byte of the header can change, and a file served under
// another version id than its own is refused. A file sealed without a place (the original form, "v":1) has an
// unauthenticated header, so its `sha256` is only a consistency check; such files still open, but never count
// as verified where a place was expected.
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
  std::string bind;    // the place a v2 file was sealed for; empty in v1 files

  Json toJson() const;  // keys in file order ("bind" only when there is one)
};

struct DecryptedSnapshot {
  std::string data;
  SnapshotHeader header;
  // SHA-256 of `data` equals header.sha256 and, where a place was expected, the file was sealed for it
  bool verified = false;
};

// The message of a file that was sealed for another place than the one it was fetched from.
inline constexpr const char* kWrongPlace = "快照与它的版本号对不上，可能被替换过，没有打开";

// Seals `plain` under `password`, for `place` when one is given (v2), in the original form otherwise (v1).
// Fails with "需要同步密码" when the password is empty or only blanks.
std::string encryptSnapshot(std::string_view plain, std::string_view password, std::string_view name,
                            std::string_view place = {});

// Opens a Snapshot file. Fails with "不是 HYE1 快照文件" when the magic is wrong (a file shorter than four
// bytes included), with the JSON parser's message when the header is cut short or does not parse, with
// "需要同步密码" for an empty password, and with "同步密码不对，或快照已损坏" when the header lacks a usable
// salt or IV or the body does not authenticate (wrong password, any changed byte of body or tag).
// With `place` given, a v2 file sealed for another place fails with kWrongPlace, and a v1 file opens with
// `verified` false.
DecryptedSnapshot decryptSnapshot(std::string_view file, std::string_view password,
                                  std::string_view place = {});

// The header alone, without deriving a key; nullopt when the magic is wrong or the header does not parse as
// a JSON object. Fields of the wrong type read as their defaults.
std::optional<SnapshotHeader> readSnapshotHeader(std::string_view file);

// Argon2id with the constant parameters above.
std::string deriveSnapshotKey(std::string_view password, std::string_view salt);

// The same derivation through the replacement below when one is set: for other sealed formats built on
// this one (change batches), so that tests replace one derivation for all.
std::string deriveSealingKey(std::string_view password, std::string_view salt);

// The parts of a file of this layout: its header parsed (whatever JSON it holds), the header's bytes as they
// stand and the body after it. Throws "不是 HYE1 快照文件" for a wrong magic and the parser's message for a
// header that does not parse.
struct SnapshotParts {
  Json header;
  std::string_view headerText;
  std::string_view body;
};
SnapshotParts splitSnapshotFile(std::string_view file);

// Replaces the key derivation for this process (nullptr restores Argon2id). For fuzzing and exhaustive
// tamper tests only, where one 64 MiB derivation per file would dominate the run.
using SnapshotKeyDeriver = std::function<std::string(std::string_view password, std::string_view salt)>;
void setSnapshotKeyDeriverForTesting(SnapshotKeyDeriver deriver);

}  // namespace heye::sync
